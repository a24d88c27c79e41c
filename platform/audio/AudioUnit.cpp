/*
 * Runs a duplex audio unit whose slices call the client for capture and then for playback. A
 * client sets properties, initializes and starts; start works out the frame counts and launches
 * the thread, whose slices call the input callback, which pulls samples through render, and then
 * the render callback, whose output goes to the recording. Settings are frozen while the unit is
 * initialized, which lets the thread read the callbacks without the lock. The atomic running flag
 * tells a slice in progress to make no further callbacks.
 */
#include "AudioUnit.h"

#include "AudioSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>

namespace platform {
namespace {

bool at(AudioUnitScope scope, AudioUnitElement element, AudioUnitScope wantedScope, AudioUnitElement wantedElement) {
  return scope == wantedScope && element == wantedElement;
}

// Rounds to the nearest frame: 0.02 s at 44100 Hz is 882, and 0.01 s at 11025 Hz is 110.25, so
// 110.
uint32_t framesIn(double seconds, double rate) { return static_cast<uint32_t>(std::lround(seconds * rate)); }

}  // namespace

std::unique_ptr<AudioUnit> AudioUnit::newInstance(const AudioComponentDescription& description, OSStatus& status) {
  // A description that doesn't match is refused before the scripted status is consulted.
  if (description.componentType != kAudioUnitType_Output ||
      description.componentSubType != kAudioUnitSubType_VoiceProcessingIO ||
      description.componentManufacturer != kAudioUnitManufacturer_System) {
    status = kAudio_ParamError;
    return nullptr;
  }
  status = AudioDeviceControl::stepStatus(AudioDeviceStep::kNewInstance);
  if (status != 0) return nullptr;
  return std::unique_ptr<AudioUnit>(new AudioUnit);
}

AudioUnit::~AudioUnit() { stopSlices(); }

OSStatus AudioUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                uint32_t value) {
  // The property, scope and element together pick the step, which serves both to look up a
  // scripted failure and to choose the field to set below.
  AudioDeviceStep step;
  if (property == kAudioOutputUnitProperty_EnableIO && at(scope, element, kAudioUnitScope_Input, kInputElement)) {
    step = AudioDeviceStep::kEnableInputIO;
  } else if (property == kAudioOutputUnitProperty_EnableIO &&
             at(scope, element, kAudioUnitScope_Output, kOutputElement)) {
    step = AudioDeviceStep::kEnableOutputIO;
  } else if (property == kAudioUnitProperty_ShouldAllocateBuffer &&
             at(scope, element, kAudioUnitScope_Output, kInputElement)) {
    step = AudioDeviceStep::kShouldAllocateBuffer;
  } else {
    return kAudioUnitErr_InvalidProperty;
  }
  if (OSStatus status = AudioDeviceControl::stepStatus(step)) return status;
  std::lock_guard guard(lock);
  if (initialized) return kAudioUnitErr_Initialized;
  // ShouldAllocateBuffer matches neither line: it is accepted and its value is not kept.
  if (step == AudioDeviceStep::kEnableInputIO) inputEnabled = value != 0;
  if (step == AudioDeviceStep::kEnableOutputIO) outputEnabled = value != 0;
  return 0;
}

OSStatus AudioUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                AURenderCallback callback) {
  AudioDeviceStep step;
  if (property == kAudioOutputUnitProperty_SetInputCallback &&
      at(scope, element, kAudioUnitScope_Global, kInputElement)) {
    step = AudioDeviceStep::kSetInputCallback;
  } else if (property == kAudioUnitProperty_SetRenderCallback &&
             at(scope, element, kAudioUnitScope_Input, kOutputElement)) {
    step = AudioDeviceStep::kSetRenderCallback;
  } else {
    return kAudioUnitErr_InvalidProperty;
  }
  if (OSStatus status = AudioDeviceControl::stepStatus(step)) return status;
  std::lock_guard guard(lock);
  // Refusing changes after initialize keeps a callback from being replaced while a slice is
  // calling it.
  if (initialized) return kAudioUnitErr_Initialized;
  (step == AudioDeviceStep::kSetInputCallback ? inputCallback : renderCallback) = std::move(callback);
  return 0;
}

OSStatus AudioUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                                const AudioStreamBasicDescription& format) {
  if (property != kAudioUnitProperty_StreamFormat) return kAudioUnitErr_InvalidProperty;
  AudioDeviceStep step;
  if (at(scope, element, kAudioUnitScope_Output, kInputElement)) {
    step = AudioDeviceStep::kSetCaptureFormat;
  } else if (at(scope, element, kAudioUnitScope_Input, kOutputElement)) {
    step = AudioDeviceStep::kSetPlaybackFormat;
  } else {
    return kAudioUnitErr_InvalidProperty;
  }
  if (OSStatus status = AudioDeviceControl::stepStatus(step)) return status;
  if (!format.isMono16BitPcm()) return kAudioUnitErr_FormatNotSupported;
  std::lock_guard guard(lock);
  if (initialized) return kAudioUnitErr_Initialized;
  (step == AudioDeviceStep::kSetCaptureFormat ? captureFormat : playbackFormat) = format;
  return 0;
}

OSStatus AudioUnit::initialize() {
  if (OSStatus status = AudioDeviceControl::stepStatus(AudioDeviceStep::kInitialize)) return status;
  std::lock_guard guard(lock);
  // Output is enabled by default, so a capture-only unit must switch it off or still give a
  // playback format. This check is what lets start and render dereference the formats of enabled
  // sides.
  if ((inputEnabled && !captureFormat) || (outputEnabled && !playbackFormat)) return kAudioUnitErr_FormatNotSupported;
  initialized = true;
  return 0;
}

OSStatus AudioUnit::start() {
  if (OSStatus status = AudioDeviceControl::stepStatus(AudioDeviceStep::kStart)) return status;
  if (running) return 0;
  // A thread stopped from its own callback may still be finishing that callback.
  stopSlices();
  // Taken only after stopSlices, which locks the same mutex itself.
  std::lock_guard guard(lock);
  if (!initialized) return kAudioUnitErr_Uninitialized;
  const double duration = AudioSession::shared().ioBufferDuration();
  // With 0.02 s slices, capture at 16000 Hz gets 320 frames and playback at 48000 Hz gets 960; a
  // disabled side gets 0.
  captureFrames = inputEnabled ? framesIn(duration, captureFormat->sampleRate) : 0;
  playbackFrames = outputEnabled ? framesIn(duration, playbackFormat->sampleRate) : 0;
  const auto period = std::chrono::nanoseconds(std::llround(duration * 1e9));
  if (period <= std::chrono::nanoseconds::zero() || (inputEnabled && captureFrames == 0) ||
      (outputEnabled && playbackFrames == 0)) {
    return kAudio_ParamError;
  }
  // Comes after the other checks, so a start refused for its parameters opens no file.
  if (outputEnabled && !AudioDeviceControl::recording().begin(playbackFormat->sampleRate)) {
    return kAudioUnitErr_InvalidFile;
  }
  // Remembers that the recording was begun, so that stopSlices ends it once and a unit that never
  // played leaves the shared recording alone.
  playing = outputEnabled;
  capturedFrames = 0;
  playedFrames = 0;
  playbackSamples.assign(playbackFrames, 0);
  playbackList.buffers.assign(1, AudioBuffer{});
  // Set before the thread starts, or the first slice could find it false and skip its callbacks.
  running = true;
  ioThread.start(period, [this] { runSlice(); });
  return 0;
}

OSStatus AudioUnit::stop() {
  // A scripted failure returns before anything is stopped, so the slices go on running;
  // uninitialize does the same, while dispose stops first and then reports.
  if (OSStatus status = AudioDeviceControl::stepStatus(AudioDeviceStep::kStop)) return status;
  stopSlices();
  return 0;
}

OSStatus AudioUnit::uninitialize() {
  if (OSStatus status = AudioDeviceControl::stepStatus(AudioDeviceStep::kUninitialize)) return status;
  stopSlices();
  std::lock_guard guard(lock);
  initialized = false;
  return 0;
}

OSStatus AudioUnit::dispose() {
  stopSlices();
  return AudioDeviceControl::stepStatus(AudioDeviceStep::kDispose);
}

// Copies the rate under the lock and fills the buffers after releasing it. The input callback is
// expected to call this from the device thread, which holds no lock at that point.
OSStatus AudioUnit::render(AudioUnitRenderActionFlags&, const AudioTimeStamp& timeStamp, uint32_t busNumber,
                           uint32_t numberFrames, AudioBufferList& data) {
  if (OSStatus status = AudioDeviceControl::stepStatus(AudioDeviceStep::kRender)) return status;
  double rate;
  {
    std::lock_guard guard(lock);
    if (!initialized) return kAudioUnitErr_Uninitialized;
    if (busNumber != kInputElement || !inputEnabled) return kAudioUnitErr_InvalidElement;
    rate = captureFormat->sampleRate;
  }
  // Computed in 64 bits so that it can't wrap: 0x80000000 frames need 4294967296 bytes, more than
  // a 32-bit byte size can state, and are refused.
  const uint64_t bytes = uint64_t{numberFrames} * sizeof(int16_t);
  if (data.buffers.empty()) return kAudio_ParamError;
  // Checked for the whole list before the first fill, so a bad later buffer leaves the earlier
  // ones untouched.
  for (const auto& buffer : data.buffers) {
    if (!buffer.data || buffer.dataByteSize < bytes) return kAudio_ParamError;
  }
  // Converting a negative double to an unsigned integer is undefined; a fraction is simply cut
  // off.
  if (timeStamp.sampleTime < 0) return kAudio_ParamError;
  const auto firstFrame = static_cast<uint64_t>(timeStamp.sampleTime);
  // Fetched once, so the buffers of one call are filled from the same source.
  const AudioInputSource source = AudioDeviceControl::inputSource();
  for (auto& buffer : data.buffers) {
    source.fill(firstFrame, rate, std::span(static_cast<int16_t*>(buffer.data), numberFrames));
    buffer.dataByteSize = static_cast<uint32_t>(bytes);
  }
  return 0;
}

void AudioUnit::stopSlices() {
  // Cleared before the thread is stopped, so that a stop made in the input callback also keeps the
  // render callback of that slice from running. The lock comes after the thread's stop, because a
  // callback may be waiting for it in render.
  running = false;
  ioThread.stop();
  std::lock_guard guard(lock);
  if (playing) AudioDeviceControl::recording().end();
  playing = false;
}

void AudioUnit::runSlice() {
  AudioUnitRenderActionFlags flags = 0;
  if (running && inputCallback) {
    inputCallback(flags, AudioTimeStamp{static_cast<double>(capturedFrames)}, kInputElement, captureFrames, nullptr);
  }
  // Advances even without a callback, so time stamps follow the slices; start, not stop, sets both
  // counters back to 0.
  capturedFrames += captureFrames;
  if (running && renderCallback) {
    const uint32_t capacity = playbackFrames * sizeof(int16_t);
    // Rebuilt for each slice, since the callback may have changed the pointer, the size or the
    // list itself.
    playbackList.buffers.assign(1, AudioBuffer{1, capacity, playbackSamples.data()});
    flags = 0;
    OSStatus status = renderCallback(flags, AudioTimeStamp{static_cast<double>(playedFrames)}, kOutputElement,
                                     playbackFrames, &playbackList);
    // Only what the callback wrote into the device's own buffer is played; a failed slice plays silence.
    size_t frames = playbackFrames;
    // The size is capped at the room given, so an overstated one can't read past the samples. A
    // callback that reports 640 of 1920 bytes has 320 frames recorded, yet the position below
    // still moves by 960.
    if (status == 0 && !playbackList.buffers.empty() && playbackList.buffers[0].data == playbackSamples.data()) {
      frames = std::min(playbackList.buffers[0].dataByteSize, capacity) / sizeof(int16_t);
    } else {
      std::fill(playbackSamples.begin(), playbackSamples.end(), int16_t{0});
    }
    AudioDeviceControl::recording().record(static_cast<double>(playedFrames),
                                           std::span<const int16_t>(playbackSamples.data(), frames));
  }
  playedFrames += playbackFrames;
}

}  // namespace platform
