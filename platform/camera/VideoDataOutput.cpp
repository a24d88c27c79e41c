/*
 * Takes frames in deliver, posts them to the delegate's queue and hands them over in handle, which
 * calls the delegate with the mutex released. Each posted job carries the generation it was posted
 * under, so retire outdates the waiting frames by raising the number.
 */
#include "VideoDataOutput.h"

namespace platform {

void VideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discards) {
  std::lock_guard guard(lock);
  discardsLate = discards;
}

bool VideoDataOutput::alwaysDiscardsLateVideoFrames() const {
  std::lock_guard guard(lock);
  return discardsLate;
}

void VideoDataOutput::setPixelFormatType(uint32_t) {}

void VideoDataOutput::setSampleBufferDelegate(SampleBufferDelegate* newDelegate, SerialQueue* newQueue) {
  std::unique_lock guard(lock);
  retire(guard);
  delegate = newDelegate;
  queue = newDelegate ? newQueue : nullptr;
}

void VideoDataOutput::retireFramesInFlight() {
  std::unique_lock guard(lock);
  retire(guard);
}

void VideoDataOutput::retire(std::unique_lock<std::mutex>& guard) {
  ++generation;
  framesQueued = 0;
  // The delegate's own call would wait here for itself forever, since calling is cleared only once
  // that call returns.
  if (callingThread == std::this_thread::get_id()) return;
  callEnded.wait(guard, [this] { return !calling; });
}

void VideoDataOutput::deliver(const SampleBuffer& sampleBuffer) {
  std::lock_guard guard(lock);
  if (!delegate || !queue) return;
  if (discardsLate && (calling || framesQueued > 0)) return;
  ++framesQueued;
  std::weak_ptr<VideoDataOutput> self = weak_from_this();
  queue->async([self, sampleBuffer, frameGeneration = generation] {
    if (auto output = self.lock()) output->handle(sampleBuffer, frameGeneration);
  });
}

void VideoDataOutput::handle(const SampleBuffer& sampleBuffer, uint64_t frameGeneration) {
  std::unique_lock guard(lock);
  if (frameGeneration != generation || !delegate) return;
  --framesQueued;
  SampleBufferDelegate* target = delegate;
  calling = true;
  callingThread = std::this_thread::get_id();
  // Released so that the delegate may call back into this output, for instance to detach itself;
  // the mutex is not recursive.
  guard.unlock();
  target->captureOutputDidOutputSampleBuffer(*this, sampleBuffer, *connection());
  guard.lock();
  calling = false;
  callingThread = {};
  callEnded.notify_all();
}

}  // namespace platform
