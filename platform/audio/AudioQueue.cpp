/*
 * Moves 16-bit samples between a client's buffers and the virtual device, one buffer per tick of
 * an IO thread. A client allocates buffers, enqueues them and starts the queue; each slice takes
 * the oldest buffer out, fills or plays it and passes it to the callback, which enqueues it again
 * to keep the stream going. The lock guards the buffer lists and the playing flag, and is not held
 * while a callback runs, so callbacks can enqueue. The stream position belongs to the thread while
 * it runs.
 */
#include "AudioQueue.h"

#include "AudioSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

namespace platform {

// The scripted status is asked first, so it hides a bad format or an empty callback. Exactly one
// of the two callbacks is set by the factories, and its presence later tells a capture queue from
// a playback queue.
std::unique_ptr<AudioQueue> AudioQueue::newInput(const AudioStreamBasicDescription& format,
                                                 AudioQueueInputCallback callback, OSStatus& status) {
  status = AudioDeviceControl::stepStatus(AudioDeviceStep::kNewInputQueue);
  if (status == 0 && (!format.isMono16BitPcm() || !callback)) status = kAudioUnitErr_FormatNotSupported;
  if (status != 0) return nullptr;
  std::unique_ptr<AudioQueue> queue(new AudioQueue(format));
  queue->inputCallback = std::move(callback);
  return queue;
}

std::unique_ptr<AudioQueue> AudioQueue::newOutput(const AudioStreamBasicDescription& format,
                                                  AudioQueueOutputCallback callback, OSStatus& status) {
  status = AudioDeviceControl::stepStatus(AudioDeviceStep::kNewOutputQueue);
  if (status == 0 && (!format.isMono16BitPcm() || !callback)) status = kAudioUnitErr_FormatNotSupported;
  if (status != 0) return nullptr;
  std::unique_ptr<AudioQueue> queue(new AudioQueue(format));
  queue->outputCallback = std::move(callback);
  return queue;
}

AudioQueue::~AudioQueue() { stopSlices(); }

// Room is rounded down to whole samples: 7 bytes give 3 samples and a capacity of 6.
OSStatus AudioQueue::allocateBuffer(uint32_t byteSize, AudioQueueBufferRef& buffer) {
  if (OSStatus status = AudioDeviceControl::stepStatus(AudioDeviceStep::kAllocateBuffer)) return status;
  if (byteSize < sizeof(int16_t)) return kAudio_ParamError;
  // Each buffer has its own heap block, so the header address given to the client stays valid
  // while the vector of buffers grows.
  auto owned = std::make_unique<OwnedBuffer>();
  owned->samples.resize(byteSize / sizeof(int16_t));
  owned->header.audioData = owned->samples.data();
  owned->header.audioDataBytesCapacity = static_cast<uint32_t>(owned->samples.size() * sizeof(int16_t));
  buffer = &owned->header;
  std::lock_guard guard(lock);
  buffers.push_back(std::move(owned));
  return 0;
}

OSStatus AudioQueue::enqueueBuffer(AudioQueueBufferRef buffer) {
  if (OSStatus status = AudioDeviceControl::stepStatus(AudioDeviceStep::kEnqueueBuffer)) return status;
  std::lock_guard guard(lock);
  const bool ours =
      std::any_of(buffers.begin(), buffers.end(), [&](const auto& owned) { return &owned->header == buffer; });
  // A buffer enqueued twice would be handed out a second time while the client may still be using
  // it.
  if (!ours || std::find(enqueued.begin(), enqueued.end(), buffer) != enqueued.end()) {
    return kAudioQueueErr_InvalidBuffer;
  }
  if (outputCallback) {
    if (buffer->audioDataByteSize == 0) return kAudioQueueErr_BufferEmpty;
    if (buffer->audioDataByteSize > buffer->audioDataBytesCapacity) return kAudioQueueErr_InvalidBuffer;
  }
  enqueued.push_back(buffer);
  return 0;
}

OSStatus AudioQueue::prime() { return AudioDeviceControl::stepStatus(AudioDeviceStep::kPrimeQueue); }

OSStatus AudioQueue::start() {
  // The scripted status is read before the running check, so a failure is reported even on a queue
  // that already runs.
  const auto step = inputCallback ? AudioDeviceStep::kStartInputQueue : AudioDeviceStep::kStartOutputQueue;
  if (OSStatus status = AudioDeviceControl::stepStatus(step)) return status;
  if (ioThread.isRunning()) return 0;
  // A thread stopped from its own callback may still be finishing that callback.
  ioThread.stop();
  // A duration of 0.02 s at 48000 Hz gives a period of 20,000,000 ns and 960 frames; a rate or
  // duration that rounds to no frames is refused below.
  const double duration = AudioSession::shared().ioBufferDuration();
  const auto period = std::chrono::nanoseconds(std::llround(duration * 1e9));
  const auto frames = static_cast<uint32_t>(std::lround(duration * format.sampleRate));
  if (period <= std::chrono::nanoseconds::zero() || frames == 0) return kAudio_ParamError;
  {
    std::lock_guard guard(lock);
    // The flag outlasts a pause, so a resume skips begin, which would open the file anew and lose
    // what was written before the pause.
    if (outputCallback && !playing) {
      if (!AudioDeviceControl::recording().begin(format.sampleRate)) return kAudioUnitErr_InvalidFile;
      playing = true;
    }
  }
  // Written before the thread starts, because the slices read it without the lock.
  sliceFrames = frames;
  if (inputCallback) {
    ioThread.start(period, [this] { runInputSlice(); });
  } else {
    ioThread.start(period, [this] { runOutputSlice(); });
  }
  return 0;
}

OSStatus AudioQueue::pause() {
  ioThread.stop();
  return 0;
}

OSStatus AudioQueue::flush() { return 0; }

OSStatus AudioQueue::stop(bool) {
  stopSlices();
  std::lock_guard guard(lock);
  enqueued.clear();
  return 0;
}

OSStatus AudioQueue::dispose(bool) {
  stopSlices();
  // The references in the queue point into the buffers, so both lists go together; references the
  // client still holds dangle from here on.
  std::lock_guard guard(lock);
  enqueued.clear();
  buffers.clear();
  return 0;
}

// The thread is stopped before the lock is taken, since a callback still running may need that
// lock to enqueue. Only a queue that began the shared recording ends it.
void AudioQueue::stopSlices() {
  ioThread.stop();
  std::lock_guard guard(lock);
  if (playing) AudioDeviceControl::recording().end();
  playing = false;
  streamFrames = 0;
}

AudioQueueBufferRef AudioQueue::takeEnqueued() {
  std::lock_guard guard(lock);
  if (enqueued.empty()) return nullptr;
  AudioQueueBufferRef buffer = enqueued.front();
  enqueued.pop_front();
  return buffer;
}

void AudioQueue::runInputSlice() {
  // Time passes for the microphone even with no buffer waiting: with 960 frames a slice, a missed
  // second slice makes the third start at 1920. The position moves before the callback, so a stop
  // made inside the callback leaves it at 0.
  const uint64_t first = streamFrames;
  streamFrames += sliceFrames;
  AudioQueueBufferRef buffer = takeEnqueued();
  if (!buffer) return;
  // A buffer smaller than the slice takes only its share: 1000 bytes hold 500 frames, and the
  // other 460 of 960 are lost.
  const uint32_t frames = std::min<uint32_t>(sliceFrames, buffer->audioDataBytesCapacity / sizeof(int16_t));
  AudioDeviceControl::inputSource().fill(first, format.sampleRate,
                                         std::span(static_cast<int16_t*>(buffer->audioData), frames));
  buffer->audioDataByteSize = frames * sizeof(int16_t);
  inputCallback(*this, buffer, AudioTimeStamp{static_cast<double>(first)}, frames);
}

void AudioQueue::runOutputSlice() {
  AudioQueueBufferRef buffer = takeEnqueued();
  if (!buffer) return;
  // The whole buffer is played in one slice whatever its length, and the position moves by what
  // was played, so a slice without a buffer leaves no gap in the sample times.
  const size_t frames = buffer->audioDataByteSize / sizeof(int16_t);
  AudioDeviceControl::recording().record(static_cast<double>(streamFrames),
                                         std::span(static_cast<const int16_t*>(buffer->audioData), frames));
  streamFrames += frames;
  outputCallback(*this, buffer);
}

}  // namespace platform
