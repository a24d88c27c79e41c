/*
 * Plays camera and microphone on a single thread. run keeps a due time for each device and calls
 * captureFrame or captureAudio when it comes; these borrow a region from the client, fill it, hand
 * it back and then count it. The lock guards the stop flag, the counts and the send times, and is
 * released around the calls to the client, so a slow client does not hold up the getters.
 */
#include "CaptureThread.h"

#include "SyntheticAudio.h"
#include "SyntheticVideo.h"
#include "VisioClient.h"

#include <cstring>
#include <span>

namespace consultation {

// The thread member is declared last, so the lock, the condition and the counts exist before run
// touches them.
CaptureThread::CaptureThread(VisioClient& client) : client(client), thread([this] { run(); }) {}

CaptureThread::~CaptureThread() { stop(); }

void CaptureThread::stop() {
  {
    // Setting the flag under the lock keeps the notification from falling between run's check and
    // its sleep.
    std::lock_guard guard(lock);
    stopping = true;
  }
  stopped.notify_all();
  if (thread.joinable()) thread.join();
}

uint32_t CaptureThread::framesSent() const {
  std::lock_guard guard(lock);
  return frames;
}

uint64_t CaptureThread::audioChunksSent() const {
  std::lock_guard guard(lock);
  return chunks;
}

std::map<uint16_t, std::chrono::steady_clock::time_point> CaptureThread::frameTimes() const {
  std::lock_guard guard(lock);
  return sentAt;
}

void CaptureThread::run() {
  auto nextAudio = std::chrono::steady_clock::now();
  auto nextFrame = nextAudio;
  std::unique_lock guard(lock);
  while (!stopping) {
    guard.unlock();
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextFrame) {
      captureFrame();
      // The next due time counts from the last one, not from now, so a late turn does not slow the
      // average pace. A capture skipped on a busy input is not retried before the next period.
      nextFrame += kFramePeriod;
    }
    if (now >= nextAudio) {
      captureAudio();
      nextAudio += kAudioPeriod;
    }
    guard.lock();
    // The devices' pace, not a wait for the client: a capture runs on its own clock.
    stopped.wait_until(guard, std::min(nextAudio, nextFrame), [&] { return stopping; });
  }
}

void CaptureThread::captureFrame() {
  // A skipped frame uses up no counter, so the counters of sent frames have no gaps.
  if (client.isVideoInputBusy()) return;
  const LockableBufferData region = client.lockInputVideo(0);
  if (!region.data) return;
  uint16_t counter = 0;
  {
    std::lock_guard guard(lock);
    counter = static_cast<uint16_t>(frames);
  }
  if (region.length >= SyntheticVideo::kFrameBytes) {
    SyntheticVideo::draw(counter,
                         std::span<uint8_t, SyntheticVideo::kFrameBytes>(region.data, SyntheticVideo::kFrameBytes));
  }
  client.unlockInputVideo(region);
  // The frame counts as sent once the client holds it.
  const auto time = std::chrono::steady_clock::now();
  std::lock_guard guard(lock);
  // After 65536 frames the counter starts again and later times replace the earlier ones.
  sentAt[counter] = time;
  ++frames;
}

void CaptureThread::captureAudio() {
  if (client.isAudioInputBusy()) return;
  const LockableBufferData region = client.lockInputAudio(SyntheticAudio::kChunkBytes);
  if (!region.data) return;
  uint64_t index = 0;
  {
    std::lock_guard guard(lock);
    index = chunks;
  }
  const std::vector<uint8_t> bytes = SyntheticAudio::chunkBytes(index);
  std::memcpy(region.data, bytes.data(), std::min<uint64_t>(region.length, bytes.size()));
  client.unlockInputAudio(region);
  std::lock_guard guard(lock);
  ++chunks;
}

}  // namespace consultation
