#pragma once

#include "bttp/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace bttp {

// Decodes typed values from bytes it does not own, for the bounded buffer and for callers that hold a byte
// span (received frames, fuzzing). Every field, count and length is checked against the bytes that remain
// before anything is allocated, and nesting is capped, so that hostile input fails cleanly:
// - a field beyond the end: std::underflow_error "bttp read buffer underflow";
// - a tag above 22: BadType; a date out of range: Boost's out-of-range error;
// - nesting deeper than max_depth collections, pairs and properties: std::logic_error "Bad message format".
// On failure nothing is returned and the values read so far are released.
class wire_reader {
 public:
  static constexpr unsigned max_depth = 32;

  explicit wire_reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  // A tag byte, then the body of that tag.
  std::shared_ptr<types::Object> read_value();
  std::shared_ptr<types::Object> read_body(types::Object::Type tag);

  std::uint8_t read_u8();
  std::uint32_t read_u32();

  // Bytes consumed so far.
  std::size_t position() const { return m_position; }
  std::size_t remaining() const { return m_bytes.size() - m_position; }

 private:
  // The next count bytes, or underflow when fewer remain.
  const std::uint8_t* take(std::size_t count);
  template <typename Number>
  Number read_number();
  // Underflow unless count items of at least item_size bytes each can still follow.
  void require_items(std::size_t count, std::size_t item_size) const;

  std::shared_ptr<types::Object> read_tuple();
  std::shared_ptr<types::Object> read_array();
  std::shared_ptr<types::key> read_key();

  std::span<const std::uint8_t> m_bytes;
  std::size_t m_position = 0;
  unsigned m_depth = 0;
};

}  // namespace bttp
