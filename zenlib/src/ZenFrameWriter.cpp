#include "ZenFrameWriter.h"

#include "ZenHelpers.h"

#include <cstring>

void ZenFrameWriter::throwFull(size_t count) const {
  throw ZenFrameException(formatString("%zu bytes do not fit at offset %zu of %zu", count, position, bytes.size()));
}

void ZenFrameWriter::writeU16(uint16_t value) {
  uint8_t* field = take(2);
  field[0] = static_cast<uint8_t>(value);
  field[1] = static_cast<uint8_t>(value >> 8);
}

void ZenFrameWriter::writeU32(uint32_t value) {
  uint8_t* field = take(4);
  for (int index = 0; index < 4; ++index) field[index] = static_cast<uint8_t>(value >> (8 * index));
}

void ZenFrameWriter::writeBytes(const void* data, size_t count) {
  uint8_t* field = take(count);
  if (count > 0) std::memcpy(field, data, count);
}
