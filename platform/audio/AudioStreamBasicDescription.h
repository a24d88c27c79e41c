#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t kAudioFormatLinearPCM = 0x6c70636d;  // 'lpcm'
inline constexpr uint32_t kLinearPCMFormatFlagIsSignedInteger = 4;
inline constexpr uint32_t kLinearPCMFormatFlagIsPacked = 8;

// The layout of the samples a client hands to or takes from the audio device.
struct AudioStreamBasicDescription {
  double sampleRate = 0;
  uint32_t formatID = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t framesPerPacket = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;

  // 16-bit signed packed mono linear PCM at a rate from 8 to 192 kHz: the only samples the virtual device moves.
  bool isMono16BitPcm() const {
    return formatID == kAudioFormatLinearPCM &&
           formatFlags == (kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked) && bytesPerPacket == 2 &&
           framesPerPacket == 1 && bytesPerFrame == 2 && channelsPerFrame == 1 && bitsPerChannel == 16 &&
           sampleRate >= 8000 && sampleRate <= 192000;
  }
};

}  // namespace platform
