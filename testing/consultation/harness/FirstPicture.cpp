#include "FirstPicture.h"

#include "SanitizedBuild.h"

#include <algorithm>

namespace consultation {

namespace {

// On loopback the media server relays a frame in well under a millisecond; what the transport adds is the
// receiving side's: its decoder thread's wake-up and one decode, and the display's pass (every 10 ms). 100 ms
// covers those on a machine that is not busy; a sanitised build encodes and decodes several times slower.
#ifdef VISIO_SANITIZED_BUILD
constexpr double kTransportMs = 1000;
#else
constexpr double kTransportMs = 100;
#endif

// The sender's key frame for a newcomer is made from the first frame handed over once the media server's word of
// the newcomer has reached its encoder. That word crosses the server's and the sender's threads while the camera
// keeps its own pace, so which frame it meets rests on how soon those threads run: a frame or two late on a slow or
// sanitised build. A lost key frame still shows, as the next one comes a key-frame interval on.
constexpr double kNewcomerWordFrames = 3;

}  // namespace

FirstPictureRange firstPictureRange(const VideoPipeline& pipeline) {
  const double framePeriodMs = pipeline.framesPerSecond == 0 ? 0 : 1000.0 / pipeline.framesPerSecond;
  const double frameMs = kNewcomerWordFrames * framePeriodMs;
  // After its frame's hand-over, the encoder may hold the key frame behind the frames it holds back, and the send
  // thread's pacing adds one interval at most; nothing else waits on a sound pipeline.
  const double pipelineMs = (pipeline.encoderHeldBackFrames + 1) * framePeriodMs;
  const double boundMs = frameMs + pipelineMs + kTransportMs;
  char reason[320];
  std::snprintf(reason, sizeof reason,
                "its frame's hand-over (%.0f ms at most), the encoder's %d held-back frames and 1 frame of send pacing "
                "at %u frames a second (%.0f ms), and %.0f ms for the transport and the receiver's decode and display",
                frameMs, pipeline.encoderHeldBackFrames, pipeline.framesPerSecond, pipelineMs, kTransportMs);
  return {frameMs, boundMs, reason};
}

void printFirstPicture(std::FILE* out, const std::string& direction, const std::optional<FirstPicture>& first) {
  if (!first) {
    std::fprintf(out, "first picture, %s: none\n", direction.c_str());
    return;
  }
  std::fprintf(out, "first picture, %s: %.1f ms after the join, counter %u (handed over %.1f ms %s it), %zu %s handed "
               "over before it\n",
               direction.c_str(), first->msAfterJoin, unsigned{first->counter},
               first->frameMsAfterJoin < 0 ? -first->frameMsAfterJoin : first->frameMsAfterJoin,
               first->frameMsAfterJoin < 0 ? "before" : "after", first->framesBefore,
               first->framesBefore == 1 ? "frame" : "frames");
}

void printFirstPictureNote(std::FILE* out, const std::string& join, const FirstPictureRange& range) {
  std::fprintf(out,
               "  The join is %s. The first\n"
               "  picture is the sender's first key frame for the receiver: its first frame, or the one its encoder\n"
               "  makes when told of a newcomer, handed over %.0f ms after the join at most; every frame from it on\n"
               "  is shown (or read as another counter, a misread). Good is that frame, shown under %.0f ms after the\n"
               "  join: %s.\n",
               join.c_str(), range.frameMs, range.boundMs, range.reason.c_str());
}

std::vector<std::string> firstPictureOutside(const std::optional<FirstPicture>& first, const FirstPictureRange& range) {
  std::vector<std::string> outside;
  if (!first) return outside;
  char text[160];
  if (first->frameMsAfterJoin > range.frameMs) {
    std::snprintf(text, sizeof text,
                  "first picture's frame handed over %.1f ms after the join, not the first key frame (at most %.0f ms)",
                  first->frameMsAfterJoin, range.frameMs);
    outside.push_back(text);
  }
  if (first->msAfterJoin >= range.boundMs) {
    std::snprintf(text, sizeof text, "first picture %.1f ms after the join, not under %.0f ms", first->msAfterJoin,
                  range.boundMs);
    outside.push_back(text);
  }
  return outside;
}

void printMissingPicturesNote(std::FILE* out, uint32_t keyFrameInterval) {
  std::fprintf(out,
               "  On a machine that is not busy, every frame handed over from the first picture's to the last one's\n"
               "  has its picture, or a misread one or one whose counter could not be read; a frame never shown was\n"
               "  lost. An unread picture is a codec's occasional blend, or one of a spoilt stretch that lasts to\n"
               "  the next key frame: more than %zu in a row, or more than one in %zu of those frames, fail the run.\n"
               "  A lost key frame costs every frame up to the next one: %u in a row without a picture, a key-frame\n"
               "  interval's worth, fail the run whatever the other pictures. A busy machine's capture and display\n"
               "  may drop frames.\n",
               kUnreadInARow, kFramesPerUnread, keyFrameInterval);
}

std::optional<std::string> keyFrameIntervalRefused(uint32_t keyFrameInterval) {
  if (keyFrameInterval > 0) return std::nullopt;
  return "a key-frame interval of 0, which the codecs read as their own default, bounds no run of frames without a "
         "picture";
}

namespace {

// The longest run of the value in the sequence.
size_t longestRun(const std::vector<bool>& sequence, bool value) {
  size_t longest = 0;
  size_t run = 0;
  for (const bool each : sequence) {
    run = each == value ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

std::optional<std::string> missingPictures(const std::vector<bool>& pictured, size_t misread,
                                           const std::vector<bool>& unreadShown, uint32_t keyFrameInterval) {
  if (std::optional<std::string> refused = keyFrameIntervalRefused(keyFrameInterval)) return refused;
  const size_t longest = longestRun(pictured, false);
  char text[240];
  if (longest >= keyFrameInterval) {
    std::snprintf(text, sizeof text,
                  "%zu frames in a row without a picture, of the %zu handed over from the first picture's on: a "
                  "key-frame interval's worth (%u) or more, as a lost key frame costs",
                  longest, pictured.size(), keyFrameInterval);
    return text;
  }
  const size_t unreadInARow = longestRun(unreadShown, true);
  if (unreadInARow > kUnreadInARow) {
    std::snprintf(text, sizeof text,
                  "%zu pictures in a row whose counter could not be read, more than a codec's occasional blend (%zu): "
                  "a spoilt stretch",
                  unreadInARow, kUnreadInARow);
    return text;
  }
  const auto unread = static_cast<size_t>(std::count(unreadShown.begin(), unreadShown.end(), true));
  const size_t unreadBound = (pictured.size() + kFramesPerUnread - 1) / kFramesPerUnread;
  if (unread > unreadBound) {
    std::snprintf(text, sizeof text,
                  "%zu pictures whose counter could not be read over the %zu frames handed over from the first "
                  "picture's on, more than one in %zu (%zu): spoilt pictures",
                  unread, pictured.size(), kFramesPerUnread, unreadBound);
    return text;
  }
  const auto missing = static_cast<size_t>(std::count(pictured.begin(), pictured.end(), false));
  if (missing <= misread + unread) return std::nullopt;
  std::snprintf(text, sizeof text, "%zu of the %zu frames handed over from the first picture's on without a picture",
                missing - misread - unread, pictured.size());
  return text;
}

}  // namespace consultation
