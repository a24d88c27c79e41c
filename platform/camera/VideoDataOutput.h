#pragma once

#include "CaptureOutput.h"
#include "PixelBuffer.h"
#include "SerialQueue.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

struct SampleBuffer {
  std::shared_ptr<const PixelBuffer> imageBuffer;
  // On the project's monotonic clock.
  std::chrono::nanoseconds presentationTime;
};

class VideoDataOutput;

class SampleBufferDelegate {
 public:
  virtual ~SampleBufferDelegate() = default;
  virtual void captureOutputDidOutputSampleBuffer(VideoDataOutput& output, const SampleBuffer& sampleBuffer,
                                                  CaptureConnection& connection) = 0;
};

// Hands the session's frames to a delegate on the delegate's serial queue.
class VideoDataOutput : public CaptureOutput, public std::enable_shared_from_this<VideoDataOutput> {
 public:
  static std::shared_ptr<VideoDataOutput> create() { return std::shared_ptr<VideoDataOutput>(new VideoDataOutput); }

  // When set, a frame that comes while the delegate still handles the last one is dropped; otherwise frames
  // wait on the queue.
  void setAlwaysDiscardsLateVideoFrames(bool discards);
  bool alwaysDiscardsLateVideoFrames() const;
  // Only '420v' is made; another format is ignored.
  void setPixelFormatType(uint32_t format);
  uint32_t pixelFormatType() const { return kPixelFormat420v; }

  // The queue must outlive its use. Replacing or detaching (a null delegate) returns only when no call of the
  // former delegate runs or will start, except when called from that delegate's own call, which is not waited for.
  void setSampleBufferDelegate(SampleBufferDelegate* delegate, SerialQueue* queue);

  // The session's side: a new frame, and the wait for the calls in progress when the session stops.
  void deliver(const SampleBuffer& sampleBuffer);
  void retireFramesInFlight();

 private:
  VideoDataOutput() = default;
  void handle(const SampleBuffer& sampleBuffer, uint64_t frameGeneration);
  // Forgets the frames posted so far and waits for a call in progress on another thread. Needs the lock.
  void retire(std::unique_lock<std::mutex>& guard);

  mutable std::mutex lock;
  std::condition_variable callEnded;
  bool discardsLate = true;
  SampleBufferDelegate* delegate = nullptr;
  SerialQueue* queue = nullptr;
  // Frames posted under an older generation are not handed over.
  uint64_t generation = 0;
  size_t framesQueued = 0;
  bool calling = false;
  std::thread::id callingThread;
};

}  // namespace platform
