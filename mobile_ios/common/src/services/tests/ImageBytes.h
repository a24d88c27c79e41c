#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

// The bytes of the text in a buffer of the kind requests and notifications carry.
inline std::shared_ptr<const uint8_t[]> imageBytes(const std::string& text) {
  std::shared_ptr<uint8_t[]> bytes(new uint8_t[text.size()]);
  std::copy(text.begin(), text.end(), bytes.get());
  return bytes;
}
