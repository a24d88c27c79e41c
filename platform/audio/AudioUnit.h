#pragma once

#include "AudioBufferList.h"
#include "AudioDeviceControl.h"
#include "AudioIoThread.h"
#include "AudioStreamBasicDescription.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

inline constexpr uint32_t kAudioUnitType_Output = 0x61756f75;                // 'auou'
inline constexpr uint32_t kAudioUnitSubType_VoiceProcessingIO = 0x7670696f;  // 'vpio'
inline constexpr uint32_t kAudioUnitManufacturer_System = 0x6170706c;        // 'appl'

struct AudioComponentDescription {
  uint32_t componentType = 0;
  uint32_t componentSubType = 0;
  uint32_t componentManufacturer = 0;
};

using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ShouldAllocateBuffer = 51;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;

// Element 1 carries the microphone's samples to the client, element 0 the client's samples to the loudspeaker.
inline constexpr AudioUnitElement kInputElement = 1;
inline constexpr AudioUnitElement kOutputElement = 0;

// Called on the device thread. The input callback gets no list and takes the samples with render; the render
// callback fills the list with the frames to play and sets each buffer's byte size to what it wrote.
using AURenderCallback = std::function<OSStatus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                                                uint32_t busNumber, uint32_t numberFrames, AudioBufferList* data)>;

// The voice-processing I/O unit of the virtual device. Once started, its thread runs one slice per IO buffer
// duration of the shared audio session: the input callback with the frames of that duration at the capture
// rate, then the render callback with those at the playback rate, whose samples go to the recording of
// AudioDeviceControl. Every call may be failed with a status through AudioDeviceControl.
class AudioUnit {
 public:
  // The unit of the description; none, with the status, for another description or a failed step.
  static std::unique_ptr<AudioUnit> newInstance(const AudioComponentDescription& description, OSStatus& status);
  // Stops the unit; never from its own callbacks.
  ~AudioUnit();
  AudioUnit(const AudioUnit&) = delete;
  AudioUnit& operator=(const AudioUnit&) = delete;

  // Each property is taken only where the unit has it (kAudioUnitErr_InvalidProperty elsewhere) and only while
  // uninitialised (kAudioUnitErr_Initialized). EnableIO: input scope of element 1, output scope of element 0;
  // ShouldAllocateBuffer: output scope of element 1 (the unit never allocates for its clients anyway).
  OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, uint32_t value);
  // SetInputCallback: global scope of element 1; SetRenderCallback: input scope of element 0.
  OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                       AURenderCallback callback);
  // StreamFormat: the capture format on the output scope of element 1, the playback format on the input scope of
  // element 0; 16-bit mono linear PCM only (kAudioUnitErr_FormatNotSupported).
  OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                       const AudioStreamBasicDescription& format);

  // Needs the format of each enabled side.
  OSStatus initialize();
  // Starts the slices; the recording file of AudioDeviceControl, if any, is opened here (kAudioUnitErr_InvalidFile
  // when it cannot be). Nothing more while running.
  OSStatus start();
  // Returns once no callback runs or will start; from a callback, once that callback is the last.
  OSStatus stop();
  // Stops the unit first when it runs.
  OSStatus uninitialize();
  // Stops the unit; the caller forgets it whatever the status.
  OSStatus dispose();
  bool isRunning() const { return running; }

  // The microphone's samples of the slice at the time stamp, into every buffer of the list (element 1 only). Each
  // buffer needs data and room for the frames (kAudio_ParamError otherwise, and nothing is written); its byte
  // size becomes the frames' size.
  OSStatus render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, uint32_t busNumber,
                  uint32_t numberFrames, AudioBufferList& data);

 private:
  AudioUnit() = default;
  void stopSlices();
  void runSlice();

  mutable std::mutex lock;
  bool inputEnabled = false;
  bool outputEnabled = true;
  AURenderCallback inputCallback;
  AURenderCallback renderCallback;
  std::optional<AudioStreamBasicDescription> captureFormat;
  std::optional<AudioStreamBasicDescription> playbackFormat;
  bool initialized = false;
  bool playing = false;
  std::atomic<bool> running{false};

  // Set by start before the thread runs and used only by it afterwards.
  uint32_t captureFrames = 0;
  uint32_t playbackFrames = 0;
  uint64_t capturedFrames = 0;
  uint64_t playedFrames = 0;
  std::vector<int16_t> playbackSamples;
  AudioBufferList playbackList;

  // Last, so that it stops before the rest goes.
  AudioIoThread ioThread{"AudioDevice"};
};

}  // namespace platform
