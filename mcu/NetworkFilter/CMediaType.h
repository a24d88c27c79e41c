#pragma once

#include "Guid.h"

#include <cstdint>
#include <vector>

// Describes one stream. The format block is the record's own: a copy of the record copies it.
struct CMediaType {
  Guid majorType;
  Guid subType;
  // Nonzero: every sample has the same size.
  int32_t fixedSizeSamples = 0;
  // Nonzero: frames depend on earlier frames, so key frames matter.
  int32_t temporalCompression = 0;
  // The size of a sample when fixed, else 0.
  uint32_t sampleSize = 0;
  // What the format block holds.
  Guid formatType;
  std::vector<uint8_t> format;

  uint32_t formatLength() const { return static_cast<uint32_t>(format.size()); }

  friend bool operator==(const CMediaType&, const CMediaType&) = default;
};
