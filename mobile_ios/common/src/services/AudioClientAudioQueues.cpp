// The audio queue back-end of AudioClient.
#include "AudioClient.h"

#include "IVisioClient.h"
#include "ZenLog.h"

#include <cstring>

using namespace platform;

// Brings capture up completely before playback is created. Any non-zero status goes through the
// failure path, which also takes down a capture queue already running.
bool AudioClient::startAudioQueues() {
  // Queues that did not start are dropped, so that the next start builds them again.
  const auto failed = [this](const char* message, OSStatus status) {
    // The message serves as the log's format string, so each one needs exactly one %d for the
    // status.
    ZENLOG(ZEN_LOG_ERROR, message, status);
    stopAudioQueues();
    return false;
  };
  OSStatus status;
  m_inputQueue = AudioQueue::newInput(
      m_inputFormat,
      [this](AudioQueue& queue, AudioQueueBufferRef buffer, const AudioTimeStamp&, uint32_t) {
        audioQueueInputCallback(queue, buffer);
      },
      status);
  if (!m_inputQueue) return failed("Unable to create an input queue: %d", status);
  // All buffers are handed over before the start, so that the queue has somewhere to record while
  // the callback handles a full one.
  for (uint32_t i = 0; i < kQueueBufferCount; ++i) {
    AudioQueueBufferRef buffer = nullptr;
    if ((status = m_inputQueue->allocateBuffer(kQueueBufferBytes, buffer))) {
      return failed("Unable to allocate buffer: %d", status);
    }
    if ((status = m_inputQueue->enqueueBuffer(buffer))) return failed("Unable to enqueue buffer: %d", status);
  }
  if ((status = m_inputQueue->start())) return failed("Unable to start input queue: %d", status);

  m_outputQueue = AudioQueue::newOutput(
      m_outputFormat,
      [this](AudioQueue& queue, AudioQueueBufferRef buffer) { audioQueueOutputCallback(queue, buffer); }, status);
  if (!m_outputQueue) return failed("Unable to create an output queue: %d", status);
  // A buffer of 2048 bytes holds 1024 samples, about 23 ms at 44100 Hz, so three keep roughly 70
  // ms queued.
  for (uint32_t i = 0; i < kQueueBufferCount; ++i) {
    AudioQueueBufferRef buffer = nullptr;
    if ((status = m_outputQueue->allocateBuffer(kQueueBufferBytes, buffer))) {
      return failed("Unable to allocate buffer: %d", status);
    }
    // Filled here by hand, since the output callback only comes for buffers the queue has finished
    // with; priming needs content already enqueued.
    fillQueueBuffer(buffer);
    if ((status = m_outputQueue->enqueueBuffer(buffer))) return failed("Unable to enqueue buffer: %d", status);
  }
  if ((status = m_outputQueue->prime())) return failed("Unable to prime queue: %d", status);
  if ((status = m_outputQueue->start())) return failed("Unable to start queue: %d", status);
  return true;
}

void AudioClient::stopAudioQueues() {
  for (std::unique_ptr<AudioQueue>* queue : {&m_outputQueue, &m_inputQueue}) {
    // A start that failed midway may have made only one of the queues, or none.
    if (!*queue) continue;
    (*queue)->flush();
    (*queue)->stop(true);
    (*queue)->dispose(true);
    // The null left here is what a second stop and the interruption observer test for.
    queue->reset();
  }
}

// Whatever happens to the sound, the buffer goes back to the queue at the end: with only three in
// circulation, keeping them would soon starve the capture.
void AudioClient::audioQueueInputCallback(AudioQueue& queue, AudioQueueBufferRef buffer) {
  if (!buffer->audioData || buffer->audioDataByteSize == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Size or buffer NULL");
  } else {
    IVisioClient& client = visioClient();
    // A busy conference client drops the slice rather than hold up the device.
    if (!client.isAudioInputBusy()) {
      LockableBufferData region = client.lockInputAudio(buffer->audioDataByteSize);
      if (region.data) {
        std::memcpy(region.data, buffer->audioData, region.length);
        client.unlockInputAudio(region);
      }
    }
  }
  if (OSStatus status = queue.enqueueBuffer(buffer)) ZENLOG(ZEN_LOG_ERROR, "Unable to enqueue buffer: %d", status);
}

void AudioClient::audioQueueOutputCallback(AudioQueue& queue, AudioQueueBufferRef buffer) {
  fillQueueBuffer(buffer);
  if (OSStatus status = queue.enqueueBuffer(buffer)) ZENLOG(ZEN_LOG_ERROR, "Unable to enqueue buffer: %d", status);
}

// A region shorter than the buffer is played at its own length: 1000 bytes make a buffer of 1000,
// with no padding. Without a region, a full buffer of zeros, which is silence in signed PCM, keeps
// the queue turning until sound arrives.
void AudioClient::fillQueueBuffer(AudioQueueBufferRef buffer) {
  IVisioClient& client = visioClient();
  LockableBufferData region = client.lockOutputAudio(kQueueBufferBytes);
  if (region.data) {
    std::memcpy(buffer->audioData, region.data, region.length);
    buffer->audioDataByteSize = static_cast<uint32_t>(region.length);
    client.unlockOutputAudio(region);
  } else {
    std::memset(buffer->audioData, 0, kQueueBufferBytes);
    buffer->audioDataByteSize = kQueueBufferBytes;
  }
}
