#include "SyntheticAudio.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace consultation {

void SyntheticAudio::draw(uint64_t index, std::span<int16_t, kChunkSamples> samples) {
  const uint64_t first = index * kChunkSamples;
  for (size_t i = 0; i < kChunkSamples; ++i) {
    const uint64_t sample = first + i;
    const bool beeping = (sample / kBeepSamples) % 2 == 0;
    // The tone repeats exactly every second: the phase comes from the sample's place in its second, staying precise.
    const double phase =
        2 * std::numbers::pi * kToneFrequency * static_cast<double>(sample % kSampleRate) / kSampleRate;
    samples[i] = beeping ? static_cast<int16_t>(std::lround(kAmplitude * std::sin(phase))) : 0;
  }
}

std::vector<uint8_t> SyntheticAudio::chunkBytes(uint64_t index) {
  int16_t samples[kChunkSamples];
  draw(index, samples);
  std::vector<uint8_t> bytes(kChunkBytes);
  std::memcpy(bytes.data(), samples, kChunkBytes);
  return bytes;
}

}  // namespace consultation
