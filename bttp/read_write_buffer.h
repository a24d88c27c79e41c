#pragma once

#include "bttp/types.h"

#include <cstdint>
#include <memory>
#include <span>

namespace bttp {

// A fixed-capacity byte block that typed values and frames are written into and read from. Reads and writes
// are bounded by the capacity alone: a read may run over bytes that were never written (they are zero).
// Overflow throws std::overflow_error "bttp write buffer overflow"; underflow std::underflow_error
// "bttp read buffer underflow"; either leaves the position where it was.
class read_write_buffer {
 public:
  explicit read_write_buffer(std::uint64_t capacity);
  virtual ~read_write_buffer();
  read_write_buffer(const read_write_buffer&) = delete;
  read_write_buffer& operator=(const read_write_buffer&) = delete;

  void write(const void* source, std::uint64_t count);
  void read(void* destination, std::uint64_t count);
  // Move the write length or read position to the offset, or by it when relative. The new position must stay
  // below the capacity: seeking to the capacity itself throws.
  void seek_write(std::int64_t offset, bool relative);
  void seek_read(std::int64_t offset, bool relative);

  std::uint8_t* data() { return m_bytes.get(); }
  const std::uint8_t* data() const { return m_bytes.get(); }
  std::uint64_t capacity() const { return m_capacity; }
  std::uint64_t write_length() const { return m_write_length; }
  std::uint64_t read_position() const { return m_read_position; }

  // The tag byte, then the body. A field that does not fit throws overflow; the fields before it stay written.
  void write_value(const types::Object& value);
  // The body alone; an unknown tag, or an array item without the array's element tag, throws BadType.
  void write_body(const types::Object& value);

  // Decode at the read position (see wire_reader for the errors) and move past what was read.
  std::shared_ptr<types::Object> read_value();
  std::shared_ptr<types::Object> read_body(types::Object::Type tag);

  // The bytes from the read position to the capacity, and the move past those a decoder has consumed.
  std::span<const std::uint8_t> unread() const;
  void skip_read(std::uint64_t count);

 private:
  template <typename Number>
  void write_number(Number number);

  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::uint64_t m_capacity;
  std::uint64_t m_read_position = 0;
  std::uint64_t m_write_length = 0;
};

}  // namespace bttp
