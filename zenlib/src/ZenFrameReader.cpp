#include "ZenFrameReader.h"

#include "ZenHelpers.h"

#include <boost/endian/conversion.hpp>

void ZenFrameReader::throwShort(size_t count) const {
  throw ZenFrameException(formatString("%zu bytes needed at offset %zu, %zu left", count, position, getRemaining()));
}

uint16_t ZenFrameReader::readU16() { return boost::endian::load_little_u16(take(2)); }

uint32_t ZenFrameReader::readU32() { return boost::endian::load_little_u32(take(4)); }

void ZenFrameReader::requireItems(size_t count, size_t itemSize) const {
  if (count > getRemaining() / itemSize)
    throw ZenFrameException(
        formatString("count %zu at offset %zu exceeds the %zu bytes left", count, position, getRemaining()));
}

ZenFrameReader::Nesting::Nesting(ZenFrameReader& reader) : depth(reader.depth) {
  if (depth >= kMaxDepth) throw ZenFrameException(formatString("collections nested deeper than %u", kMaxDepth));
  ++depth;
}

void ZenFrameReader::charge(size_t allocationSize) { charge(1, allocationSize); }

void ZenFrameReader::charge(size_t count, size_t allocationSize) {
  const size_t each = allocationSize + kAllocationOverhead;
  if (count > budgetLeft / each)
    throw ZenFrameException(formatString("decoded values at offset %zu would pass the decode budget", position));
  budgetLeft -= count * each;
}
