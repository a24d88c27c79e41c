/*
 * Converts numbers to and from little-endian bytes by shifting their bit pattern, so that floats
 * work like integers.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Numbers on the wire and in files are little-endian without alignment, whatever the host's byte order.
namespace byte_order {

// Sizes other than 1, 2, 4 and 8 fall to uint64_t, where std::bit_cast fails to compile because
// the sizes differ.
template <std::size_t Size>
using UnsignedOfSize = std::conditional_t<
    Size == 1, std::uint8_t,
    std::conditional_t<Size == 2, std::uint16_t, std::conditional_t<Size == 4, std::uint32_t, std::uint64_t>>>;

template <typename Number>
void storeLittleEndian(std::uint8_t* out, Number number) {
  const auto bits = std::bit_cast<UnsignedOfSize<sizeof(Number)>>(number);
  // The lowest byte goes first: 0x1234 is stored as 34 12.
  for (std::size_t index = 0; index < sizeof(Number); ++index)
    out[index] = static_cast<std::uint8_t>(bits >> (8 * index));
}

template <typename Number>
Number loadLittleEndian(const std::uint8_t* in) {
  using Bits = UnsignedOfSize<sizeof(Number)>;
  Bits bits = 0;
  // Each byte is widened to Bits before the shift, as a 32-bit int cannot be shifted by 56.
  for (std::size_t index = 0; index < sizeof(Number); ++index)
    bits |= static_cast<Bits>(Bits{in[index]} << (8 * index));
  return std::bit_cast<Number>(bits);
}

}  // namespace byte_order
