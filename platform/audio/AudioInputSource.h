#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// What the virtual device's microphone hears: silence, a sine, beeps of a sine, or the samples of a mono 16-bit
// WAV file played once from the device's start and followed by silence.
class AudioInputSource {
 public:
  static AudioInputSource silence() { return AudioInputSource(); }
  static AudioInputSource sine(double frequency, int16_t amplitude);
  // The sine for a quarter of a second, then a quarter of a second of silence, over and over. A speech decoder
  // that joins a steady tone late can drift into noise; pauses bring it back in step.
  static AudioInputSource beeps(double frequency, int16_t amplitude);
  // None unless the file is mono 16-bit PCM of at most ten minutes at its rate.
  static std::optional<AudioInputSource> wavFile(const std::filesystem::path& path);

  // The samples from the stream's frame index on, at the device's rate. A sine and its beeps depend on the index
  // alone, so consecutive slices join without a jump; a file's samples are taken as they are, whatever its own rate.
  void fill(uint64_t firstFrame, double rate, std::span<int16_t> samples) const;

 private:
  AudioInputSource() = default;

  double frequency = 0;
  int16_t amplitude = 0;
  bool pauses = false;
  std::shared_ptr<const std::vector<int16_t>> fileSamples;
};

}  // namespace platform
