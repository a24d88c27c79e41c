/*
 * Turns a number of 1, 2, 4 or 8 bytes into little-endian bytes and back by shifting its bit
 * pattern, so integers and floating-point types share one path.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace bttp {

// Every number on the wire is little-endian without alignment, whatever the host's byte order.

template <std::size_t Size>
using unsigned_of_size = std::conditional_t<
    Size == 1, std::uint8_t,
    std::conditional_t<Size == 2, std::uint16_t, std::conditional_t<Size == 4, std::uint32_t, std::uint64_t>>>;

template <typename Number>
void store_little_endian(std::uint8_t* out, Number number) {
  // A type of another size, such as 16 bytes, selects the 64-bit integer and fails to compile
  // here, because bit_cast needs equal sizes.
  const auto bits = std::bit_cast<unsigned_of_size<sizeof(Number)>>(number);
  for (std::size_t index = 0; index < sizeof(Number); ++index)
    out[index] = static_cast<std::uint8_t>(bits >> (8 * index));
}

template <typename Number>
Number load_little_endian(const std::uint8_t* in) {
  using Bits = unsigned_of_size<sizeof(Number)>;
  Bits bits = 0;
  for (std::size_t index = 0; index < sizeof(Number); ++index)
    bits |= static_cast<Bits>(Bits{in[index]} << (8 * index));
  return std::bit_cast<Number>(bits);
}

}  // namespace bttp
