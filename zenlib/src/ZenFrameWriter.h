#pragma once

#include "ZenFrameException.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A bounds-checked cursor that writes typed values, little-endian, into bytes it does not own. Frames size
// their buffer beforehand, so running out of room means a wrong size: it throws ZenFrameException.
class ZenFrameWriter {
 public:
  explicit ZenFrameWriter(std::span<uint8_t> bytes) : bytes(bytes) {}

  void writeU8(uint8_t value) { *take(1) = value; }
  void writeU16(uint16_t value);
  void writeU32(uint32_t value);
  void writeBytes(const void* data, size_t count);
  // The next count bytes, for a caller that encodes in place.
  uint8_t* reserve(size_t count) { return take(count); }

 private:
  uint8_t* take(size_t count) {
    if (count > bytes.size() - position) throwFull(count);
    uint8_t* field = bytes.data() + position;
    position += count;
    return field;
  }
  [[noreturn]] void throwFull(size_t count) const;

  std::span<uint8_t> bytes;
  size_t position = 0;
};
