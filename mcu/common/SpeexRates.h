#pragma once

#include <cstdint>

// The sample rates Speex codes at, by index, and the mode that codes each.
namespace speex_rates {

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
constexpr int kNarrowbandIndex = 0;
constexpr int kWidebandIndex = 2;
constexpr int kUltraWidebandIndex = 4;

// The index of a rate, or -1 for a rate outside the table.
int indexOf(uint32_t rate);

// The index of the rate its mode codes at: narrowband at 8000 Hz, wideband at 16000 Hz, ultra-wideband at 32000 Hz.
int codedIndex(int index);

// The Speex mode id (SPEEX_MODEID_*) for a coded index.
int modeId(int codedIndex);

}  // namespace speex_rates
