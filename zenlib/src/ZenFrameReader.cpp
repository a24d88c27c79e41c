#include "ZenFrameReader.h"

#include "ZenHelpers.h"

void ZenFrameReader::throwShort(size_t count) const {
  throw ZenFrameException(formatString("%zu bytes needed at offset %zu, %zu left", count, position, getRemaining()));
}

uint16_t ZenFrameReader::readU16() {
  const uint8_t* field = take(2);
  return static_cast<uint16_t>(field[0] | (field[1] << 8));
}

uint32_t ZenFrameReader::readU32() {
  const uint8_t* field = take(4);
  return uint32_t{field[0]} | (uint32_t{field[1]} << 8) | (uint32_t{field[2]} << 16) | (uint32_t{field[3]} << 24);
}

void ZenFrameReader::requireItems(size_t count, size_t itemSize) const {
  if (count > getRemaining() / itemSize)
    throw ZenFrameException(
        formatString("count %zu at offset %zu exceeds the %zu bytes left", count, position, getRemaining()));
}

ZenFrameReader::Nesting::Nesting(ZenFrameReader& reader) : depth(reader.depth) {
  if (depth >= kMaxDepth) throw ZenFrameException(formatString("collections nested deeper than %u", kMaxDepth));
  ++depth;
}
