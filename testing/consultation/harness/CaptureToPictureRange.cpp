#include "CaptureToPictureRange.h"

#include "SanitizedBuild.h"

#include <algorithm>
#include <cstdio>

namespace consultation {

namespace {

// What a loaded machine adds to a sound pipeline's delay; the network adds next to nothing on loopback. Ten sound
// runs of a release build on an 8-core machine at a load of 10 to 20 had medians of 390 to 445 ms and worst times
// after the first second up to 848 ms, some 450 ms over the delay; a picture held a second longer than the median
// comes to 1.4 s. A sanitised build encodes and decodes several times slower: eight of its runs at once on a
// loaded machine came up to 3.3 s.
#ifdef VISIO_SANITIZED_BUILD
constexpr double kLoadedMachineMarginMs = 7500;
constexpr const char* kLoadedMachine = "a loaded machine running a sanitised build";
#else
constexpr double kLoadedMachineMarginMs = 800;
constexpr const char* kLoadedMachine = "a loaded machine";
#endif

}  // namespace

CaptureToPictureRange captureToPictureRange(const VideoPipeline& pipeline, const MachineReading& machine) {
  // The send thread sends one frame a period, so a frame the encoder hands out waits up to one more.
  const int framesHeld = pipeline.encoderHeldBackFrames + 1;
  const double framePeriodMs = pipeline.framesPerSecond == 0 ? 0 : 1000.0 / pipeline.framesPerSecond;
  const double pipelineMs = framesHeld * framePeriodMs;
  char reason[200];
  std::snprintf(reason, sizeof reason,
                "the encoder's %d held-back frames and 1 frame of send pacing at %u frames a second (%.0f ms), and "
                "%.0f ms for %s",
                framesHeld - 1, pipeline.framesPerSecond, pipelineMs, kLoadedMachineMarginMs, kLoadedMachine);
  CaptureToPictureRange range{pipelineMs + kLoadedMachineMarginMs, reason};
  // A run that had none of what it wanted tells nothing; a twentieth is stretch enough.
  const double share =
      std::max(machine.samples > 0 && machine.wantedCores > 0 ? machine.hadCores / machine.wantedCores : 1.0, 0.05);
  char hardReason[200];
  if (share < 1) {
    range.hardBoundMs = kCaptureToPictureHardBoundMs / share;
    std::snprintf(hardReason, sizeof hardReason,
                  "%.0f ms for a run that has the cores it wants, over the %.0f%% of what it wanted this run had",
                  kCaptureToPictureHardBoundMs, 100 * share);
  } else {
    std::snprintf(hardReason, sizeof hardReason, "for a run that has the cores it wants");
  }
  range.hardReason = hardReason;
  return range;
}

void printCaptureToPictureNote(std::FILE* out, const CaptureToPictureRange& range) {
  std::fprintf(out,
               "  From a frame's capture to its picture, matched by the counter drawn in it, on the monotonic clock.\n"
               "  On loopback the network adds next to nothing: this is the encoder's, the media server's and the\n"
               "  decoder's buffering. The first second's pictures are left out of the second worst: the decoder\n"
               "  settles then. Good is the median and the worst after the first second under %.0f ms:\n"
               "  %s.\n"
               "  Whatever the machine, a picture shown before its frame was handed over, or %.0f ms or more after it\n"
               "  (%s), puts its direction's pictures outside their good range: no load explains it.\n",
               range.boundMs, range.reason.c_str(), range.hardBoundMs, range.hardReason.c_str());
}

std::vector<std::string> timesOutside(std::vector<double> timesMs, std::optional<double> worstAfterFirstSecondMs,
                                      const CaptureToPictureRange& range) {
  std::vector<std::string> outside;
  if (timesMs.empty()) return outside;
  std::sort(timesMs.begin(), timesMs.end());
  const double median = timesMs[timesMs.size() / 2];
  char text[120];
  if (median >= range.boundMs) {
    std::snprintf(text, sizeof text, "median %.1f ms, not under %.0f ms", median, range.boundMs);
    outside.push_back(text);
  }
  if (worstAfterFirstSecondMs && *worstAfterFirstSecondMs >= range.boundMs) {
    std::snprintf(text, sizeof text, "worst after the first second %.1f ms, not under %.0f ms",
                  *worstAfterFirstSecondMs, range.boundMs);
    outside.push_back(text);
  }
  return outside;
}

std::vector<std::string> pictureDelayFaults(const std::vector<PictureDelay>& delays,
                                            const CaptureToPictureRange& range) {
  size_t early = 0;
  size_t held = 0;
  std::optional<uint16_t> firstEarly;
  double worst = 0;
  for (const PictureDelay& delay : delays) {
    if (!delay.ms) {
      if (early++ == 0) firstEarly = delay.counter;
    } else if (*delay.ms >= range.hardBoundMs) {
      ++held;
      worst = std::max(worst, *delay.ms);
    }
  }
  std::vector<std::string> faults;
  char text[200];
  if (early > 0) {
    std::snprintf(text, sizeof text, "%zu %s shown before %s frame was handed over (the first: counter %u)", early,
                  early == 1 ? "picture" : "pictures", early == 1 ? "its" : "their", unsigned{*firstEarly});
    faults.push_back(text);
  }
  if (held > 0) {
    std::snprintf(text, sizeof text,
                  "%zu %s shown %.0f ms or more after capture (worst %.1f ms), which no load explains", held,
                  held == 1 ? "picture" : "pictures", range.hardBoundMs, worst);
    faults.push_back(text);
  }
  return faults;
}

}  // namespace consultation
