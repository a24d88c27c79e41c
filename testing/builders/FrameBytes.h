#pragma once

#include "HexBytes.h"
#include "ZenCollection.h"
#include "ZenFrameWriter.h"

#include <algorithm>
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

// A frame as the connection's reader receives it: the length field, then the body.
inline std::vector<uint8_t> receivedFrame(std::span<const uint8_t> body) {
  std::vector<uint8_t> frame(4 + body.size());
  ZenFrameWriter({frame.data(), 4}).writeU32(static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  return frame;
}

}  // namespace testing_support
