/*
 * Maps a rate to its table index, then to its mode's index, then to the library's id.
 */
#include "SpeexRates.h"

#include <speex/speex.h>

#include <iterator>

namespace speex_rates {

int indexOf(uint32_t rate) {
  for (int index = 0; index < static_cast<int>(std::size(kRates)); ++index) {
    if (kRates[index] == rate) return index;
  }
  return -1;
}

int codedIndex(int index) {
  // An index of -1 also lands here; 11025 Hz (index 1) goes up to wideband, 22050 Hz (3) down.
  if (index <= kNarrowbandIndex) return kNarrowbandIndex;
  if (index < kUltraWidebandIndex) return kWidebandIndex;
  return kUltraWidebandIndex;
}

int modeId(int codedIndex) {
  switch (codedIndex) {
    case kNarrowbandIndex:
      return SPEEX_MODEID_NB;
    case kWidebandIndex:
      return SPEEX_MODEID_WB;
    default:
      return SPEEX_MODEID_UWB;
  }
}

}  // namespace speex_rates
