/*
 * Announces a received audio stream to the filter's listener and passes its frames on through
 * samples. The constructor reads the wave format, reports it and makes the sample. After that,
 * OnPacketReceived limits the waiting queue, FillBuffer copies a frame into a sample, and Deliver
 * gives the sample's bytes to the listener. The listener is reached through the filter on each
 * use, so the pin stores no pointer to it here.
 */
#include "AudioOutputPin.h"

#include "NetworkFilter.h"
#include "WaveFormat.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <optional>

AudioOutputPin::AudioOutputPin(NetworkFilter* filter, const CMediaType* mediaType)
    : NetworkOutputPin("Audio Output", filter, mediaType, kMaxQueued) {
  const std::optional<WaveFormat> wave = WaveFormat::read(*mediaType);
  // The format test sits inside the callback so that an unreadable format still counts as listened
  // and gets logged below. Without a listener the constructor leaves silently.
  const bool listened = filter->callListener([&](NetworkFilterListener& listener) {
    if (wave) listener.onAudioStream(*wave);
  });
  if (!listened) return;
  if (!wave) {
    ZENLOG(ZEN_LOG_ERROR, "Format 0x%x not supported", mediaType->formatType.data1);
    return;
  }
  // One second of 16-bit audio; the format limits keep the product small.
  const uint32_t size = 2 * ((wave->samplesPerSecond * wave->channels) & 0x0FFFFFFF);
  // 8000 samples a second on one channel give 16000 bytes. The mask keeps the doubled value under
  // 2^29.
  if (size != 0) makeSample(size);
}

bool AudioOutputPin::OnPacketReceived(const MediaFrame& /*frame*/) {
  // Two waiting frames pass; a third empties the whole queue, not just its oldest entry.
  if (queue().size() > kMaxQueued) {
    // A sender faster than the listener trips it every few packets: the line says how many packets each time.
    noteDrop("audio queue emptied", ZEN_LOG_WARNING,
             formatString("%u audio packets in queue", static_cast<unsigned>(queue().size())));
    queue().clear();
  }
  return true;
}

ResultCode AudioOutputPin::FillBuffer(IMediaSample* sample, const MediaFrame& frame) {
  // A datagram exactly as long as the sample fits; a longer one is dropped before copyFrame runs.
  if (frame.datagramLength > sample->GetSize()) {
    noteDrop("audio longer than the sample", ZEN_LOG_ERROR,
             formatString("Unable to fill audio output buffer, audio size %u and buffer size %u", frame.datagramLength,
                          sample->GetSize()));
    return S_FALSE;
  }
  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  copyFrame(sample, data, frame, true, false, false);
  return S_OK;
}

ResultCode AudioOutputPin::Deliver(IMediaSample* sample) {
  if (sample == nullptr) return S_OK;
  uint8_t* data = nullptr;
  sample->GetPointer(&data);
  filter()->callListener([&](NetworkFilterListener& listener) {
    listener.onReceiveAudioBuffer(data, static_cast<int32_t>(sample->GetLength()), sample->IsSync() == S_OK);
  });
  return S_OK;
}

ResultCode AudioOutputPin::DecideBufferSize(IBufferAllocator* allocator, AllocatorProperties* properties) {
  if (properties == nullptr) return E_FAIL;
  properties->bufferCount = kBufferCount;
  properties->bufferSize = kBufferSize;
  return askForBuffers(allocator, properties, "cbBuffer too small for audio");
}

ResultCode AudioOutputPin::checkMajorType(const Guid& majorType) const {
  return majorType == MAJOR_AUDIO ? S_OK : S_FALSE;
}
