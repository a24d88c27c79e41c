#pragma once

#include "AudioStreamBasicDescription.h"

namespace testing_support {

// 16-bit mono linear PCM at the rate, as the application asks of its audio units and queues.
inline platform::AudioStreamBasicDescription pcmAt(double rate) {
  return {rate, platform::kAudioFormatLinearPCM, 12, 2, 1, 2, 1, 16};
}

}  // namespace testing_support
