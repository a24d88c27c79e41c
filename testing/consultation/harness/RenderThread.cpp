/*
 * A thread of its own empties the client's decoded video and audio every 10 ms and keeps what it
 * read for the test to ask for. Each round drains the video first, then the audio, until the
 * client has no more to lend. A lent region is read and given back before the lock is taken, so
 * the lock covers only the stored results, the counts and the flags. The getters hand out copies
 * or counts under that lock, and can be called while the thread runs or after it stopped.
 */
#include "RenderThread.h"

#include "DecodedFrame.h"
#include "SyntheticAudio.h"
#include "VisioClient.h"
#include "VisioFormat.h"

#include <cstring>
#include <span>

namespace consultation {

namespace {

// Well under what the codecs give the harness's frames (44 to 46 dB), and over any floor a test sets.
constexpr double kFarFromItsSource = 35;
// The bar crosses its own width in three frames.
constexpr uint16_t kSceneReach = 3;

// The types of the NAL units that follow each 3- or 4-byte start code.
std::vector<uint8_t> nalTypesOf(std::span<const uint8_t> stream) {
  std::vector<uint8_t> types;
  // A 4-byte start code matches at its last three bytes: in 00 00 00 01 65 the match is at index
  // 1, and 65 & 1F gives type 5. A start code with no byte after it is left out.
  for (size_t index = 0; index + 3 < stream.size(); ++index) {
    if (stream[index] == 0 && stream[index + 1] == 0 && stream[index + 2] == 1) {
      types.push_back(stream[index + 3] & 0x1F);
      index += 2;
    }
  }
  return types;
}

}  // namespace

// The thread starts here, so it must stay the last member declared: run uses all the others.
RenderThread::RenderThread(VisioClient& client, int32_t videoFormat)
    : client(client), videoFormat(videoFormat), thread([this] { run(); }) {}

RenderThread::~RenderThread() { stop(); }

void RenderThread::stop() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  stopped.notify_all();
  // Joined outside the lock, which run needs to see the flag; a second stop, as from the
  // destructor, finds nothing to join.
  if (thread.joinable()) thread.join();
}

std::vector<RenderedFrame> RenderThread::frames() const {
  std::lock_guard guard(lock);
  return rendered;
}

std::vector<int16_t> RenderThread::audio() const {
  std::lock_guard guard(lock);
  return samples;
}

size_t RenderThread::pictureCount() const {
  std::lock_guard guard(lock);
  return rendered.size();
}

size_t RenderThread::sampleCount() const {
  std::lock_guard guard(lock);
  return samples.size();
}

void RenderThread::setAudioIgnored(bool ignore) {
  std::lock_guard guard(lock);
  audioIgnored = ignore;
}

uint64_t RenderThread::ignoredSamples() const {
  std::lock_guard guard(lock);
  return ignored;
}

void RenderThread::run() {
  // Deadlines advance by a fixed period, so a slow round is followed by rounds without a wait
  // until the pace is caught up.
  auto next = std::chrono::steady_clock::now();
  std::unique_lock guard(lock);
  while (!stopping) {
    // The render methods take this same lock, which is not recursive.
    guard.unlock();
    renderVideo();
    renderAudio();
    next += kPeriod;
    guard.lock();
    // The display's and the loudspeaker's pace.
    stopped.wait_until(guard, next, [&] { return stopping; });
  }
}

void RenderThread::renderVideo() {
  for (;;) {
    const LockableBufferData region = client.lockOutputVideo(0);
    if (!region.data) return;
    RenderedFrame frame;
    // Taken before the picture is read, so that the reading does not count as delay.
    frame.time = std::chrono::steady_clock::now();
    frame.length = region.length;
    const std::span<const uint8_t> bytes(region.data, region.length);
    if (videoFormat == visio_format::kRGB24) {
      const DecodedFrame decoded(bytes, DecodedFrame::Layout::kRGB24);
      frame.counter = decoded.counter();
      frame.psnr = decoded.lumaPsnrAgainstSource();
      if (frame.psnr && *frame.psnr < kFarFromItsSource) frame.closestScene = decoded.closestScene(kSceneReach);
    } else {
      frame.nalTypes = nalTypesOf(bytes);
    }
    client.unlockOutputVideo(0, region);
    std::lock_guard guard(lock);
    rendered.push_back(frame);
  }
}

void RenderThread::renderAudio() {
  for (;;) {
    const LockableBufferData region = client.lockOutputAudio(SyntheticAudio::kChunkBytes);
    if (!region.data) return;
    std::vector<int16_t> chunk(region.length / sizeof(int16_t));
    std::memcpy(chunk.data(), region.data, chunk.size() * sizeof(int16_t));
    client.unlockOutputAudio(region);
    std::lock_guard guard(lock);
    // The flag counts when a chunk is stored: one taken just before the switch may fall under the
    // new setting.
    if (audioIgnored) {
      ignored += chunk.size();
    } else {
      samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
  }
}

}  // namespace consultation
