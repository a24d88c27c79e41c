/*
 * Builds small source objects and computes their samples on demand. fill keeps no position between
 * calls: file samples win when present, then a zero amplitude or frequency gives silence, and
 * otherwise the sine is worked out from the frame index.
 */
#include "AudioInputSource.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {
namespace {

constexpr int64_t kLongestFileSeconds = 600;
// A beep and the pause after it, in seconds.
constexpr double kBeepSeconds = 0.25;

}  // namespace

AudioInputSource AudioInputSource::sine(double frequency, int16_t amplitude) {
  AudioInputSource source;
  source.frequency = frequency;
  source.amplitude = amplitude;
  return source;
}

AudioInputSource AudioInputSource::beeps(double frequency, int16_t amplitude) {
  AudioInputSource source = sine(frequency, amplitude);
  source.pauses = true;
  return source;
}

std::optional<AudioInputSource> AudioInputSource::wavFile(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  // The rate is tested before it divides, and the length limit bounds what the allocation below
  // can be made to take.
  const bool usable = info.channels == 1 && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
                      info.samplerate > 0 && info.frames >= 0 && info.frames / info.samplerate <= kLongestFileSeconds;
  std::optional<AudioInputSource> source;
  if (usable) {
    // Copies of the source share these samples instead of duplicating them.
    auto samples = std::make_shared<std::vector<int16_t>>(static_cast<size_t>(info.frames));
    sf_count_t read = sf_read_short(file, samples->data(), info.frames);
    // A file that yields fewer samples than its header claims is refused.
    if (read == info.frames) {
      source = AudioInputSource();
      source->fileSamples = std::move(samples);
    }
  }
  sf_close(file);
  return source;
}

void AudioInputSource::fill(uint64_t firstFrame, double rate, std::span<int16_t> samples) const {
  if (fileSamples) {
    const auto& file = *fileSamples;
    for (size_t i = 0; i < samples.size(); ++i) {
      uint64_t frame = firstFrame + i;
      samples[i] = frame < file.size() ? file[frame] : 0;
    }
    return;
  }
  if (amplitude == 0 || frequency == 0) {
    std::fill(samples.begin(), samples.end(), int16_t{0});
    return;
  }
  // The phase advance per frame in radians: 1000 Hz at a rate of 8000 gives about 0.785, a full
  // turn every 8 frames.
  const double step = 2 * std::numbers::pi * frequency / rate;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double frame = static_cast<double>(firstFrame + i);
    // At a rate of 8000 the cycle is 4000 frames: 0 to 1999 sound, 2000 to 3999 are silent.
    const bool paused = pauses && std::fmod(frame / rate, 2 * kBeepSeconds) >= kBeepSeconds;
    samples[i] = paused ? int16_t{0} : static_cast<int16_t>(std::lround(amplitude * std::sin(step * frame)));
  }
}

}  // namespace platform
