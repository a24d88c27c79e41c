#pragma once

#include "AudioInputSource.h"
#include "AudioRecordingSink.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// The status of an audio device call: 0 for success.
using OSStatus = int32_t;

inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_InvalidFile = -10871;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_Initialized = -10849;

// The calls of the virtual device that the test control can fail.
enum class AudioDeviceStep {
  // The I/O unit.
  kNewInstance,
  kEnableInputIO,
  kEnableOutputIO,
  kSetInputCallback,
  kSetRenderCallback,
  kSetCaptureFormat,
  kSetPlaybackFormat,
  kShouldAllocateBuffer,
  kInitialize,
  kStart,
  kRender,
  kStop,
  kUninitialize,
  kDispose,
  // The queues.
  kNewInputQueue,
  kNewOutputQueue,
  kAllocateBuffer,
  kEnqueueBuffer,
  kPrimeQueue,
  kStartInputQueue,
  kStartOutputQueue,
};

// The test control of the virtual audio device, process-wide like the device: which call fails with which
// status, what the microphone hears, and what the loudspeaker played. reset() restores silence, no failure, an
// empty recording and no recording file.
class AudioDeviceControl {
 public:
  static void reset();

  // The step returns the status from now on; 0 lets it succeed again.
  static void failStep(AudioDeviceStep step, OSStatus status);
  static OSStatus stepStatus(AudioDeviceStep step);

  static void setInputSource(AudioInputSource source);
  static AudioInputSource inputSource();

  // Every slice played is recorded here; a file set here receives the samples of the devices started after.
  static AudioRecordingSink& recording();
  static void setRecordingFile(std::optional<std::filesystem::path> path);

  // The device threads alive in the process.
  static int deviceThreads();
};

}  // namespace platform
