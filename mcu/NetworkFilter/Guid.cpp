/*
 * Converts a Guid to and from its 16-byte form field by field with explicit little-endian loads
 * and stores, so the bytes come out the same whatever the host's byte order and the buffer's
 * alignment.
 */
#include "Guid.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>

using boost::endian::load_little_u16;
using boost::endian::load_little_u32;
using boost::endian::store_little_u16;
using boost::endian::store_little_u32;

Guid Guid::read(const uint8_t* bytes) {
  Guid guid;
  guid.data1 = load_little_u32(bytes);
  guid.data2 = load_little_u16(bytes + 4);
  guid.data3 = load_little_u16(bytes + 6);
  std::copy_n(bytes + 8, guid.data4.size(), guid.data4.begin());
  return guid;
}

void Guid::write(uint8_t* bytes) const {
  store_little_u32(bytes, data1);
  store_little_u16(bytes + 4, data2);
  store_little_u16(bytes + 6, data3);
  std::copy(data4.begin(), data4.end(), bytes + 8);
}
