/*
 * Writes integers and raw bytes through take, which checks the room before it advances the
 * position.
 */
#include "ZenFrameWriter.h"

#include "ZenHelpers.h"

#include <boost/endian/conversion.hpp>

#include <cstring>

void ZenFrameWriter::throwFull(size_t count) const {
  throw ZenFrameException(formatString("%zu bytes do not fit at offset %zu of %zu", count, position, bytes.size()));
}

void ZenFrameWriter::writeU16(uint16_t value) { boost::endian::store_little_u16(take(2), value); }

void ZenFrameWriter::writeU32(uint32_t value) { boost::endian::store_little_u32(take(4), value); }

void ZenFrameWriter::writeBytes(const void* data, size_t count) {
  uint8_t* field = take(count);
  // The data may be null for an empty write, and memcpy requires valid pointers even for zero
  // bytes.
  if (count > 0) std::memcpy(field, data, count);
}
