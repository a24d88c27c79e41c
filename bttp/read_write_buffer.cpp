/*
 * Keeps a fixed block of bytes with two independent positions, one for writing and one for
 * reading, and encodes typed values into it. write_value emits a tag and hands over to write_body,
 * which switches on that tag and calls back into either of them for nested values; every field
 * ends in write, where the capacity is checked. Decoding is left to a wire_reader over the unread
 * bytes, and the read position advances by what it consumed only after it succeeds.
 */
#include "bttp/read_write_buffer.h"

#include "bttp/wire_reader.h"

#include <boost/endian/conversion.hpp>

#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

namespace bttp {

namespace {

using types::Object;
using Type = Object::Type;

[[noreturn]] void throw_overflow() { throw std::overflow_error("bttp write buffer overflow"); }
[[noreturn]] void throw_underflow() { throw std::underflow_error("bttp read buffer underflow"); }

// The position that a seek asks for, or nothing when it is negative or not below the capacity.
std::optional<std::uint64_t> sought_position(std::uint64_t current, std::int64_t offset, bool relative,
                                             std::uint64_t capacity) {
  std::uint64_t position = 0;
  if (!relative) {
    if (offset < 0) return std::nullopt;
    position = static_cast<std::uint64_t>(offset);
  } else if (offset < 0) {
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose positive
    // counterpart does not fit a signed number.
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(offset);
    if (back > current) return std::nullopt;
    position = current - back;
  } else {
    const std::uint64_t forward = static_cast<std::uint64_t>(offset);
    // Comparing with the room left avoids an overflow in current + forward. With capacity 10 and
    // current 4, a step of 5 reaches 9 and a step of 6 is refused. At the capacity itself even a
    // step of 0 is refused.
    if (forward >= capacity - current) return std::nullopt;
    position = current + forward;
  }
  // Matters for absolute offsets only; both relative branches already end below the capacity.
  if (position >= capacity) return std::nullopt;
  return position;
}

// The value as the class its tag names; a class that carries a tag not its own cannot be encoded.
template <typename Value>
const Value& as(const Object& value) {
  // The comparison is exact, so even a subclass of Value is refused.
  if (typeid(value) != typeid(Value)) throw BadType();
  return static_cast<const Value&>(value);
}

}  // namespace

// make_unique zeroes the array, which is why bytes that were never written read as zero.
read_write_buffer::read_write_buffer(std::uint64_t capacity)
    : m_bytes(std::make_unique<std::uint8_t[]>(capacity)), m_capacity(capacity) {}

read_write_buffer::~read_write_buffer() = default;

void read_write_buffer::write(const void* source, std::uint64_t count) {
  // The length never exceeds the capacity, so the subtraction cannot wrap, whereas length + count
  // could. With capacity 8 and 6 bytes written, a count of 3 exceeds the 2 left and throws before
  // anything changes.
  if (count > m_capacity - m_write_length) throw_overflow();
  if (count > 0) std::memcpy(m_bytes.get() + m_write_length, source, count);
  m_write_length += count;
}

void read_write_buffer::read(void* destination, std::uint64_t count) {
  if (count > m_capacity - m_read_position) throw_underflow();
  if (count > 0) std::memcpy(destination, m_bytes.get() + m_read_position, count);
  m_read_position += count;
}

// The write length is also the write position: seeking back lowers it without erasing bytes, and
// the next write replaces them.
void read_write_buffer::seek_write(std::int64_t offset, bool relative) {
  const auto position = sought_position(m_write_length, offset, relative, m_capacity);
  if (!position) throw_overflow();
  m_write_length = *position;
}

void read_write_buffer::seek_read(std::int64_t offset, bool relative) {
  const auto position = sought_position(m_read_position, offset, relative, m_capacity);
  if (!position) throw_underflow();
  m_read_position = *position;
}

// The span is a view into the block, so it must not outlive the buffer.
std::span<const std::uint8_t> read_write_buffer::unread() const {
  return {m_bytes.get() + m_read_position, static_cast<std::size_t>(m_capacity - m_read_position)};
}

void read_write_buffer::skip_read(std::uint64_t count) {
  if (count > m_capacity - m_read_position) throw_underflow();
  m_read_position += count;
}

template <typename Number>
void read_write_buffer::write_number(Number number) {
  if constexpr (std::is_floating_point_v<Number>) {
    using Bits = std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint64_t>;
    // A float goes out as the integer with the same bits: 1.0f is 0x3F800000 and becomes the bytes
    // 00 00 80 3F.
    write_number(std::bit_cast<Bits>(number));
  } else {
    std::uint8_t bytes[sizeof(Number)];
    boost::endian::endian_store<Number, sizeof(Number), boost::endian::order::little>(bytes, number);
    write(bytes, sizeof bytes);
  }
}

void read_write_buffer::write_value(const Object& value) {
  write_number(static_cast<std::uint8_t>(value.type()));
  write_body(value);
}

// Writes a value without its tag, for places where the tag is already known to the reader. Nested
// values may throw halfway, and what was written before them stays in the block.
void read_write_buffer::write_body(const Object& value) {
  switch (value.type()) {
    case Type::inet4:
      // The address as a number whose most significant byte is the first octet, little-endian like the rest.
      return write_number(as<types::inet4>(value).address().to_uint());
    // write_number takes its width from the type of its argument, so the return type of each
    // accessor below fixes the size of the field on the wire; changing one changes the format.
    case Type::uint32:
      return write_number(as<types::uint32>(value).value());
    case Type::uint64:
      return write_number(as<types::uint64>(value).value());
    case Type::boolean:
      return write_number(static_cast<std::uint8_t>(as<types::boolean>(value).value() ? 1 : 0));
    case Type::string: {
      const std::string& text = as<types::string>(value).value();
      write_number(static_cast<std::uint8_t>(text.size()));
      return write(text.data(), text.size());
    }
    case Type::big_string: {
      const std::string& text = as<types::big_string>(value).value();
      write_number(static_cast<std::uint16_t>(text.size()));
      return write(text.data(), text.size());
    }
    case Type::date: {
      const auto& day = as<types::date>(value);
      write_number(day.day());
      write_number(day.month());
      return write_number(day.year());
    }
    case Type::timestamp: {
      const auto& stamp = as<types::timestamp>(value);
      write_number(stamp.day());
      write_number(stamp.month());
      write_number(stamp.year());
      write_number(stamp.hours());
      write_number(stamp.minutes());
      return write_number(stamp.seconds());
    }
    case Type::tuple: {
      const auto& items = as<types::tuple>(value);
      write_number(items.size());
      // Tuple items may differ in type, so each one carries its own tag.
      for (const auto& item : items) write_value(*item);
      return;
    }
    case Type::array: {
      const auto& items = as<types::array>(value);
      write_number(items.size());
      // The element tag is written once and the items follow as bare bodies: three uint8 items
      // take 3 bytes here, but 6 in a tuple.
      write_number(static_cast<std::uint8_t>(items.element_type()));
      for (const auto& item : items) {
        // An item of another tag would be read back with the element tag's layout: refuse it.
        if (item->type() != items.element_type()) throw BadType();
        write_body(*item);
      }
      return;
    }
    case Type::binary: {
      const auto& bytes = as<types::binary>(value);
      write_number(static_cast<std::uint32_t>(bytes.length()));
      // The value may be a part of a larger block, so the copy starts at its offset.
      return write(bytes.data().get() + bytes.offset(), bytes.length());
    }
    // The octets go out in the order to_bytes gives them, without the reversal that inet4 gets as
    // a number.
    case Type::inet6: {
      const auto octets = as<types::inet6>(value).address().to_bytes();
      return write(octets.data(), octets.size());
    }
    case Type::uint8:
      return write_number(as<types::uint8>(value).value());
    case Type::uint16:
      return write_number(as<types::uint16>(value).value());
    case Type::int8:
      return write_number(as<types::int8>(value).value());
    case Type::int16:
      return write_number(as<types::int16>(value).value());
    case Type::int32:
      return write_number(as<types::int32>(value).value());
    case Type::int64:
      return write_number(as<types::int64>(value).value());
    case Type::float32:
      return write_number(as<types::float32>(value).value());
    case Type::float64:
      return write_number(as<types::float64>(value).value());
    case Type::pair: {
      const auto& both = as<types::pair>(value);
      write_value(*both.first());
      return write_value(*both.second());
    }
    case Type::key: {
      const auto& name = as<types::key>(value);
      write_number(name.ns());
      return write_number(name.id());
    }
    case Type::property: {
      const auto& entry = as<types::property>(value);
      // The key needs no tag because a property has a key in this place, while its value can be of
      // any type.
      write_body(*entry.get_key());
      return write_value(*entry.get_value());
    }
  }
  // Reached by a tag that none of the cases names.
  throw BadType();
}

std::shared_ptr<Object> read_write_buffer::read_value() {
  wire_reader reader(unread());
  auto value = reader.read_value();
  m_read_position += reader.position();
  return value;
}

// Serves a caller that already knows the tag; as in read_value, a decoding error leaves the
// position unchanged.
std::shared_ptr<Object> read_write_buffer::read_body(Type tag) {
  wire_reader reader(unread());
  auto value = reader.read_body(tag);
  m_read_position += reader.position();
  return value;
}

}  // namespace bttp
