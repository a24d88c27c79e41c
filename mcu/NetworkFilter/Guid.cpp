#include "Guid.h"

#include "ZenByteOrder.h"

#include <algorithm>

using byte_order::loadLittleEndian;
using byte_order::storeLittleEndian;

Guid Guid::read(const uint8_t* bytes) {
  Guid guid;
  guid.data1 = loadLittleEndian<uint32_t>(bytes);
  guid.data2 = loadLittleEndian<uint16_t>(bytes + 4);
  guid.data3 = loadLittleEndian<uint16_t>(bytes + 6);
  std::copy_n(bytes + 8, guid.data4.size(), guid.data4.begin());
  return guid;
}

void Guid::write(uint8_t* bytes) const {
  storeLittleEndian(bytes, data1);
  storeLittleEndian(bytes + 4, data2);
  storeLittleEndian(bytes + 6, data3);
  std::copy(data4.begin(), data4.end(), bytes + 8);
}
