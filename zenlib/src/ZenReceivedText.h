#pragma once

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// A text field as received: a text ends at its first zero byte. Whether the bytes before it are ASCII comes
// from the same pass, so that most texts of a frame are read once before they are copied.
struct ZenReceivedText {
  std::string_view bytes;
  bool ascii;

  // A word at a time for the short texts of frames (the last word overlaps the one before, whose bytes held no
  // zero and whose high bits were already taken).
  static ZenReceivedText of(std::span<const uint8_t> field) {
    constexpr size_t kWord = sizeof(uint64_t);
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighBits = kOnes << 7;
    const auto* start = reinterpret_cast<const char*>(field.data());
    uint64_t high = 0;
    if (field.size() < kWord) {
      size_t length = 0;
      for (; length < field.size() && field[length] != 0; ++length) high |= field[length];
      return {std::string_view(start, length), (high & 0x80) == 0};
    }
    for (size_t index = 0;; index += kWord) {
      index = std::min(index, field.size() - kWord);
      const uint64_t word = boost::endian::load_little_u64(field.data() + index);
      // The lowest flagged byte is the first zero; a borrow can flag bytes only above it.
      if (const uint64_t zeros = (word - kOnes) & ~word & kHighBits) {
        const int zeroBit = std::countr_zero(zeros);
        high |= word & ((uint64_t{1} << (zeroBit - 7)) - 1);
        return {std::string_view(start, index + zeroBit / 8), (high & kHighBits) == 0};
      }
      high |= word;
      if (index + kWord == field.size()) return {std::string_view(start, field.size()), (high & kHighBits) == 0};
    }
  }
};
