// The voice-processing I/O unit back-end of AudioClient.
#include "AudioClient.h"

#include "IVisioClient.h"
#include "ZenLog.h"

#include <cstring>

using namespace platform;

// A second call while a unit exists returns true and changes nothing. The rest configures the unit
// completely (I/O switches, callbacks, formats, buffer ownership) before initialize and start,
// because the callbacks may fire as soon as the unit runs. Both callbacks capture this, so the
// unit must be gone before the client is.
bool AudioClient::startAudioUnits() {
  if (m_audioUnit) return true;
  OSStatus status;
  m_audioUnit = AudioUnit::newInstance(
      {kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO, kAudioUnitManufacturer_System}, status);
  if (!m_audioUnit) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to instance new AudioUnit: %d", status);
    return false;
  }
  // A unit that did not start is dropped, so that the next start builds it again.
  const auto failed = [this](const char* message, OSStatus status) {
    // The message is itself the format string, so each text passed here needs exactly one %d for
    // the status.
    ZENLOG(ZEN_LOG_ERROR, message, status);
    stopAudioUnits();
    return false;
  };
  AudioUnit& unit = *m_audioUnit;
  // An OSStatus of 0 means success, so the assignment inside the condition both keeps the code for
  // the log and tests for failure.
  if ((status = unit.setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, kInputElement, 1u))) {
    return failed("Unable to enable input IO: %d", status);
  }
  if ((status = unit.setProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, kOutputElement, 1u))) {
    return failed("Unable to enable output IO: %d", status);
  }
  // The input callback only announces that captured frames are ready. It ignores the buffer list
  // it is handed, and renderAudioUnit pulls the samples itself.
  status = unit.setProperty(kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, kInputElement,
                            [this](AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                   uint32_t busNumber, uint32_t numberFrames, AudioBufferList*) {
                              return renderAudioUnit(flags, timeStamp, busNumber, numberFrames);
                            });
  if (status) return failed("Unable to set remote I/O render callback for input: %d", status);
  // Playback works the other way round: the unit hands over a buffer list and expects it to be
  // filled before the callback returns.
  status = unit.setProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, kOutputElement,
                            [this](AudioUnitRenderActionFlags&, const AudioTimeStamp&, uint32_t,
                                   uint32_t numberFrames, AudioBufferList* data) {
                              return audioUnitOutputCallback(numberFrames, *data);
                            });
  if (status) return failed("Unable to set remote I/O render callback for render: %d", status);
  // The client's side of the microphone is the output scope of the input element, and its side of
  // the speaker is the input scope of the output element. Swapping the scopes would address the
  // hardware side instead.
  if ((status = unit.setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, kInputElement,
                                 m_inputFormat))) {
    return failed("Unable to set remote I/O unit's output client format: %d", status);
  }
  if ((status = unit.setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, kOutputElement,
                                 m_outputFormat))) {
    return failed("Unable to set remote I/O unit's input client format: %d", status);
  }
  // The callbacks render into our own capture area.
  if ((status = unit.setProperty(kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, kInputElement,
                                 0u))) {
    return failed("Unable to disable buffers allocations: %d", status);
  }
  // The area must exist before start, since renderAudioUnit writes into it from the first input
  // callback on.
  if (!m_captureArea) {
    m_captureArea = std::make_unique<uint8_t[]>(kCaptureAreaBytes);
    m_inputBufferList.buffers[0].data = m_captureArea.get();
  }
  // The short circuit keeps start from running when initialize has failed; status then holds the
  // code of whichever call failed.
  if ((status = unit.initialize()) || (status = unit.start())) {
    return failed("Unable to initialize AudioUnit: %d", status);
  }
  return true;
}

// Serves as the normal stop and as the cleanup of a failed start, so it copes with a unit that
// never ran and with no unit at all. Errors are logged and the teardown goes on.
void AudioClient::stopAudioUnits() {
  if (m_audioUnit) {
    if (OSStatus status = m_audioUnit->stop()) ZENLOG(ZEN_LOG_ERROR, "Unable to stop AudioUnit: %d", status);
    if (OSStatus status = m_audioUnit->uninitialize()) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to uninitialize AudioUnit: %d", status);
    }
    if (OSStatus status = m_audioUnit->dispose()) ZENLOG(ZEN_LOG_ERROR, "Unable to dispose AudioUnit: %d", status);
    m_audioUnit.reset();
  }
  // The capture area is freed only after the unit is disposed of, since the unit renders into it.
  // The pointer is cleared too, so that the buffer list does not keep a freed address.
  m_inputBufferList.buffers[0].data = nullptr;
  m_captureArea.reset();
  std::lock_guard<std::mutex> guard(m_refusedSlicesLock);
  m_refusedSlices.reportAll();
}

// Pulls one captured slice into the capture area and copies it into a region lent by the client.
// Only a failed render is reported to the unit; a slice that is empty or refused is dropped and 0
// is returned.
OSStatus AudioClient::renderAudioUnit(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                      uint32_t busNumber, uint32_t numberFrames) {
  AudioBuffer& buffer = m_inputBufferList.buffers[0];
  // Each render leaves the slice's size here: the whole area again, so that a longer slice fits.
  buffer.dataByteSize = kCaptureAreaBytes;
  if (OSStatus status = m_audioUnit->render(flags, timeStamp, busNumber, numberFrames, m_inputBufferList)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to render Audio Unit: error %d (flags %u, inNumberFrames %u, inBusNumber %u)",
           status, flags, numberFrames, busNumber);
    return status;
  }
  if (!buffer.data || buffer.dataByteSize == 0) {
    ZENLOG(ZEN_LOG_ERROR, "Size or audio buffer NULL");
    return 0;
  }
  IVisioClient& client = visioClient();
  // A region without data means that the client has no room. Such a slice is noted under the lock
  // that stopAudioUnits takes before it reports them all.
  LockableBufferData region = client.lockInputAudio(buffer.dataByteSize);
  if (!region.data) {
    std::lock_guard<std::mutex> guard(m_refusedSlicesLock);
    m_refusedSlices.note("buffer full", ZEN_LOG_ERROR, "Audio buffer full");
    return 0;
  }
  std::memcpy(region.data, buffer.data, region.length);
  client.unlockInputAudio(region);
  return 0;
}

OSStatus AudioClient::audioUnitOutputCallback(uint32_t numberFrames, AudioBufferList& data) {
  if (data.buffers.size() > 1) ZENLOG(ZEN_LOG_WARNING, "More than 1 buffer in output callback");
  IVisioClient& client = visioClient();
  // Two bytes a frame, as for 16-bit mono: 480 frames ask for 960 bytes.
  const uint32_t wanted = numberFrames * 2;
  for (AudioBuffer& buffer : data.buffers) {
    LockableBufferData region = client.lockOutputAudio(wanted);
    if (region.data) {
      std::memcpy(buffer.data, region.data, region.length);
      buffer.dataByteSize = static_cast<uint32_t>(region.length);
      client.unlockOutputAudio(region);
    } else {
      // With nothing to play the buffer is filled with silence; otherwise the unit would play
      // whatever the memory held.
      std::memset(buffer.data, 0, wanted);
      buffer.dataByteSize = wanted;
    }
  }
  return 0;
}
