/*
 * Measures how much of a signal's power lies at one frequency. toneShare adds up goertzelPower and
 * meanPower over whole blocks and divides only the sums, so silent blocks weigh nothing on either
 * side.
 */
#include "ToneMeasure.h"

#include <cmath>
#include <numbers>

namespace consultation {

double goertzelPower(std::span<const int16_t> samples, double frequency, double sampleRate) {
  if (samples.empty() || sampleRate <= 0) return 0;
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
  double previous = 0;
  double beforePrevious = 0;
  for (const int16_t sample : samples) {
    // The recurrence needs just its last two values, whatever the number of samples.
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double magnitudeSquared =
      previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  const double count = static_cast<double>(samples.size());
  // A sine of amplitude A over whole periods has a squared magnitude of (A * count / 2)², which
  // this scales to A² / 2: 32,000,000 for 8000.
  return 2 * magnitudeSquared / (count * count);
}

double meanPower(std::span<const int16_t> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (const int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  return sum / static_cast<double>(samples.size());
}

double toneShare(std::span<const int16_t> samples, double frequency, double sampleRate, size_t blockSamples) {
  if (blockSamples == 0) return 0;
  double tone = 0;
  double total = 0;
  // With blocks of 441, 1000 samples are measured up to 882; fewer than 441 give 0.
  for (size_t first = 0; first + blockSamples <= samples.size(); first += blockSamples) {
    const std::span<const int16_t> block = samples.subspan(first, blockSamples);
    tone += goertzelPower(block, frequency, sampleRate);
    total += meanPower(block);
  }
  return total > 0 ? tone / total : 0;
}

}  // namespace consultation
