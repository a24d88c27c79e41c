#include "ZenFrameReader.h"

#include "ZenByteOrder.h"
#include "ZenHelpers.h"

void ZenFrameReader::throwShort(size_t count) const {
  throw ZenFrameException(formatString("%zu bytes needed at offset %zu, %zu left", count, position, getRemaining()));
}

uint16_t ZenFrameReader::readU16() { return byte_order::loadLittleEndian<uint16_t>(take(2)); }

uint32_t ZenFrameReader::readU32() { return byte_order::loadLittleEndian<uint32_t>(take(4)); }

void ZenFrameReader::requireItems(size_t count, size_t itemSize) const {
  if (count > getRemaining() / itemSize)
    throw ZenFrameException(
        formatString("count %zu at offset %zu exceeds the %zu bytes left", count, position, getRemaining()));
}

ZenFrameReader::Nesting::Nesting(ZenFrameReader& reader) : depth(reader.depth) {
  if (depth >= kMaxDepth) throw ZenFrameException(formatString("collections nested deeper than %u", kMaxDepth));
  ++depth;
}
