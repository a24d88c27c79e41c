#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes as tests write them: hexadecimal pairs, blanks and "|" between them ignored; written back as lower-case
// pairs separated by one blank.
namespace testing_support {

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

}  // namespace testing_support
