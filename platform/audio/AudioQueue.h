#pragma once

#include "AudioBufferList.h"
#include "AudioDeviceControl.h"
#include "AudioIoThread.h"
#include "AudioStreamBasicDescription.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

inline constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
inline constexpr OSStatus kAudioQueueErr_BufferEmpty = -66686;

// A buffer of a queue, owned by the queue: room for samples and the bytes it holds.
struct AudioQueueBuffer {
  uint32_t audioDataBytesCapacity = 0;
  void* audioData = nullptr;
  uint32_t audioDataByteSize = 0;
};
using AudioQueueBufferRef = AudioQueueBuffer*;

class AudioQueue;
// Called on the device thread with a buffer the queue has filled with captured samples; the buffer is out of the
// queue until enqueued again.
using AudioQueueInputCallback = std::function<void(AudioQueue& queue, AudioQueueBufferRef buffer,
                                                   const AudioTimeStamp& startTime, uint32_t numberPackets)>;
// Called on the device thread with a buffer the queue has played, to be filled and enqueued again.
using AudioQueueOutputCallback = std::function<void(AudioQueue& queue, AudioQueueBufferRef buffer)>;

// A capture or playback queue of the virtual device. Once started, its thread takes one enqueued buffer per IO
// buffer duration of the shared audio session: a capture queue fills it with at most that duration of samples
// from the microphone of AudioDeviceControl and hands it to the callback; a playback queue plays it into the
// recording of AudioDeviceControl and hands it back to the callback. With no buffer enqueued, the slice is lost.
class AudioQueue {
 public:
  static std::unique_ptr<AudioQueue> newInput(const AudioStreamBasicDescription& format,
                                              AudioQueueInputCallback callback, OSStatus& status);
  static std::unique_ptr<AudioQueue> newOutput(const AudioStreamBasicDescription& format,
                                               AudioQueueOutputCallback callback, OSStatus& status);
  // Stops the queue; never from its own callback.
  ~AudioQueue();
  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  OSStatus allocateBuffer(uint32_t byteSize, AudioQueueBufferRef& buffer);
  // A buffer of this queue that is not already in it; a playback buffer must hold samples and no more than it
  // has room for.
  OSStatus enqueueBuffer(AudioQueueBufferRef buffer);
  OSStatus prime();
  // Starts or resumes the slices; a playback queue opens the recording file of AudioDeviceControl, if any, at its
  // first start (kAudioUnitErr_InvalidFile when it cannot be).
  OSStatus start();
  // Stops the slices and keeps the buffers and the stream's position.
  OSStatus pause();
  OSStatus flush();
  // Both return once no callback runs or will start. Stop drops the enqueued buffers and may come from a callback,
  // which is then the last; dispose frees all buffers, so never from a callback.
  OSStatus stop(bool immediate);
  OSStatus dispose(bool immediate);
  bool isRunning() const { return ioThread.isRunning(); }

 private:
  explicit AudioQueue(const AudioStreamBasicDescription& format) : format(format) {}
  void runInputSlice();
  void runOutputSlice();
  // The next enqueued buffer, out of the queue; null when there is none.
  AudioQueueBufferRef takeEnqueued();
  void stopSlices();

  struct OwnedBuffer {
    AudioQueueBuffer header;
    std::vector<int16_t> samples;
  };

  const AudioStreamBasicDescription format;
  AudioQueueInputCallback inputCallback;
  AudioQueueOutputCallback outputCallback;
  mutable std::mutex lock;
  std::vector<std::unique_ptr<OwnedBuffer>> buffers;
  std::deque<AudioQueueBufferRef> enqueued;
  bool playing = false;
  // Used only by the thread once started.
  uint32_t sliceFrames = 0;
  uint64_t streamFrames = 0;

  AudioIoThread ioThread{"AudioQueue"};
};

}  // namespace platform
