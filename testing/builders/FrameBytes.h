#pragma once

#include "HexBytes.h"
#include "ZenCollection.h"
#include "ZenFrameWriter.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The collection as a tagged value: its type code, then its body.
inline std::vector<uint8_t> taggedBytes(const ZenCollection& collection) {
  std::vector<uint8_t> bytes(1 + collection.getEncodedSize());
  ZenFrameWriter out(bytes);
  out.writeU8(collection.getType());
  collection.write(out);
  return bytes;
}

// A frame body (the bytes after the length field) of the kind and code around a tagged root.
inline std::vector<uint8_t> frameBody(uint8_t kind, uint8_t code, std::span<const uint8_t> taggedRoot) {
  std::vector<uint8_t> body{kind, code};
  body.insert(body.end(), taggedRoot.begin(), taggedRoot.end());
  return body;
}

}  // namespace testing_support
