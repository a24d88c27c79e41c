#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace consultation {

// Power of the component at `frequency` (Goertzel), as the mean square it adds to the signal: a sine of amplitude
// A over whole periods gives A² / 2. Compare it with meanPower to see whether a tone dominates.
double goertzelPower(std::span<const int16_t> samples, double frequency, double sampleRate);

// Mean square of the samples; 0 for none.
double meanPower(std::span<const int16_t> samples);

// Share of the samples' power that the component at `frequency` holds, measured block by block (a last partial
// block left out): a tone that comes and goes, as beeps do, or drifts slowly still counts whole. 0 for silence.
double toneShare(std::span<const int16_t> samples, double frequency, double sampleRate, size_t blockSamples);

}  // namespace consultation
