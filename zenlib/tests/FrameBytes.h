#pragma once

#include "ZenCollection.h"
#include "ZenFrameWriter.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes written as hexadecimal pairs; blanks and "|" between them are ignored.
inline std::vector<uint8_t> hexBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  std::string pair;
  for (char digit : text) {
    if (digit == ' ' || digit == '|') continue;
    pair += digit;
    if (pair.size() == 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
      pair.clear();
    }
  }
  return bytes;
}

inline std::string hexOf(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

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
