#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

// Audio for the client's media tests: 20 ms chunks of a loud 440 Hz tone, 16-bit little-endian, each following on
// from the one before.
namespace tone_samples {

inline std::vector<uint8_t> toneChunk(uint32_t rate, uint32_t index) {
  const uint32_t samplesPerChunk = rate / 50;
  std::vector<uint8_t> samples(samplesPerChunk * 2);
  for (uint32_t n = 0; n < samplesPerChunk; ++n) {
    const double t = static_cast<double>(index * samplesPerChunk + n) / rate;
    const auto value = static_cast<int16_t>(20000 * std::sin(2 * std::numbers::pi * 440 * t));
    std::memcpy(&samples[n * 2], &value, 2);
  }
  return samples;
}

}  // namespace tone_samples
