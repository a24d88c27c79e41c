#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace consultation {

// The harness's microphone: 16-bit mono PCM at 44100 Hz in chunks of 10 ms, beeps of 1 kHz for 250 ms, each
// followed by 250 ms of silence. The tone's phase runs on across chunks and beeps, so chunks join seamlessly; the
// pauses keep a noise suppressor from taking the steady tone for noise.
class SyntheticAudio {
 public:
  static constexpr uint32_t kSampleRate = 44100;
  static constexpr double kToneFrequency = 1000;
  static constexpr size_t kChunkSamples = kSampleRate / 100;
  static constexpr size_t kChunkBytes = kChunkSamples * 2;
  static constexpr size_t kBeepSamples = kSampleRate / 4;
  static constexpr int16_t kAmplitude = 8000;

  // Writes chunk `index` of the sound (the first is 0), without allocating.
  static void draw(uint64_t index, std::span<int16_t, kChunkSamples> samples);
  // The chunk as the capture hands it over: samples in host byte order.
  static std::vector<uint8_t> chunkBytes(uint64_t index);
};

}  // namespace consultation
