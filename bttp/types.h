#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/lexical_cast.hpp>

#include "ZenValueArena.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace bttp {

// A value taken as a class whose tag differs from its own, or a tag the encoding does not know.
class BadType : public std::invalid_argument {
 public:
  BadType();
};

// A frame or value the reader refuses: a malformed frame, nesting too deep, values that would take more memory
// than the decode budget.
class BadFormat : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A string beyond what its length field can carry (255 bytes, 65535 for a big string).
class BadStringSize : public std::out_of_range {
 public:
  BadStringSize();
};

class wire_reader;

namespace types {

// Base of the typed values: each class has one tag, the byte that precedes its body on the wire.
class Object {
 public:
  enum class Type : std::uint32_t {
    inet4 = 0,
    uint32 = 1,
    uint64 = 2,
    boolean = 3,
    string = 4,
    big_string = 5,
    date = 6,
    timestamp = 7,
    tuple = 8,
    array = 9,
    binary = 10,
    inet6 = 11,
    uint8 = 12,
    uint16 = 13,
    int8 = 14,
    int16 = 15,
    int32 = 16,
    int64 = 17,
    float32 = 18,
    float64 = 19,
    pair = 20,
    key = 21,
    property = 22,
  };
  static constexpr std::uint32_t highest_type = 22;

  virtual ~Object() = default;

  Type type() const { return m_type; }
  // Bytes of the body on the wire, the tag byte not counted.
  virtual std::uint64_t encoded_size() const = 0;
  // Readable text, for logs only: nothing parses it.
  virtual std::string to_string() const = 0;

 protected:
  explicit Object(Type type) : m_type(type) {}

 private:
  const Type m_type;
};

using object_ptr = std::shared_ptr<Object>;

template <typename Number, Object::Type Tag>
class integer final : public Object {
 public:
  static constexpr Type tag = Tag;

  explicit integer(Number value) : Object(Tag), m_value(value) {}

  Number value() const { return m_value; }
  std::uint64_t encoded_size() const override { return sizeof(Number); }
  // Promoted so that the 8-bit kinds print their number, never the character of that code.
  std::string to_string() const override { return boost::lexical_cast<std::string>(+m_value); }

 private:
  Number m_value;
};

// The stream's default floating-point text: six significant digits, an exponent where needed.
std::string real_text(double value);

template <typename Number, Object::Type Tag>
class real final : public Object {
 public:
  static constexpr Type tag = Tag;

  explicit real(Number value) : Object(Tag), m_value(value) {}

  Number value() const { return m_value; }
  std::uint64_t encoded_size() const override { return sizeof(Number); }
  std::string to_string() const override { return real_text(m_value); }

 private:
  Number m_value;
};

using uint8 = integer<std::uint8_t, Object::Type::uint8>;
using uint16 = integer<std::uint16_t, Object::Type::uint16>;
using uint32 = integer<std::uint32_t, Object::Type::uint32>;
using uint64 = integer<std::uint64_t, Object::Type::uint64>;
using int8 = integer<std::int8_t, Object::Type::int8>;
using int16 = integer<std::int16_t, Object::Type::int16>;
using int32 = integer<std::int32_t, Object::Type::int32>;
using int64 = integer<std::int64_t, Object::Type::int64>;
using float32 = real<float, Object::Type::float32>;
using float64 = real<double, Object::Type::float64>;

// The integer class of a plain number's type, by its width and signedness (so any spelling of a type fits).
template <std::size_t Size, bool Signed>
struct integer_class;
template <>
struct integer_class<1, false> {
  using type = uint8;
};
template <>
struct integer_class<2, false> {
  using type = uint16;
};
template <>
struct integer_class<4, false> {
  using type = uint32;
};
template <>
struct integer_class<8, false> {
  using type = uint64;
};
template <>
struct integer_class<1, true> {
  using type = int8;
};
template <>
struct integer_class<2, true> {
  using type = int16;
};
template <>
struct integer_class<4, true> {
  using type = int32;
};
template <>
struct integer_class<8, true> {
  using type = int64;
};

class boolean final : public Object {
 public:
  static constexpr Type tag = Type::boolean;

  explicit boolean(bool value) : Object(tag), m_value(value ? 1 : 0) {}

  bool value() const { return m_value != 0; }
  std::uint64_t encoded_size() const override { return 1; }
  std::string to_string() const override { return m_value ? "1" : "0"; }

 private:
  std::uint8_t m_value;
};

// Opens the constructors of decoded values, which std::allocate_shared needs public, to the reader alone: only
// the reader can make one.
class read_tag {
  friend class bttp::wire_reader;
  explicit read_tag() = default;
};

class string final : public Object {
 public:
  static constexpr Type tag = Type::string;

  // Keeps every byte; throws BadStringSize from 256 bytes on.
  explicit string(std::string text);
  // The bytes before the terminating zero.
  explicit string(const char* text) : string(std::string(text)) {}

  const std::string& value() const { return m_value; }
  std::uint8_t size() const { return static_cast<std::uint8_t>(m_value.size()); }
  std::uint64_t encoded_size() const override { return m_value.size() + 1; }
  std::string to_string() const override { return m_value; }

  // A text the reader took from a field whose length byte bounds it, so there is nothing to check; made in
  // place, without a string to move from.
  string(read_tag, std::string_view text) : Object(tag), m_value(text) {}

 private:
  std::string m_value;
};

class big_string final : public Object {
 public:
  static constexpr Type tag = Type::big_string;

  // Copies the bytes before the first zero, so a big string never holds one; throws BadStringSize from
  // 65536 bytes on.
  explicit big_string(std::string_view text);

  const std::string& value() const { return m_value; }
  std::uint16_t size() const { return static_cast<std::uint16_t>(m_value.size()); }
  std::uint64_t encoded_size() const override { return m_value.size() + 2; }
  std::string to_string() const override { return m_value; }

  // A text the reader cut at its first zero, from a field whose 16-bit length bounds it: made in place.
  big_string(read_tag, std::string_view text) : Object(tag), m_value(text) {}

 private:
  std::string m_value;
};

class date final : public Object {
 public:
  static constexpr Type tag = Type::date;

  // Throws Boost's out-of-range errors for a year outside 1400..9999, a month outside 1..12 or a day that the
  // month lacks.
  date(std::uint8_t day, std::uint8_t month, std::uint16_t year);

  std::uint8_t day() const;
  std::uint8_t month() const;
  std::uint16_t year() const;
  std::uint64_t encoded_size() const override { return 4; }
  // "2016-Feb-29"
  std::string to_string() const override;

 private:
  boost::gregorian::date m_date;
};

class timestamp final : public Object {
 public:
  static constexpr Type tag = Type::timestamp;

  // The date is checked as for `date`; hours, minutes and seconds beyond their usual range carry over into
  // the following minutes, hours and days. A carry past the last valid year throws the date's year error.
  timestamp(std::uint8_t day, std::uint8_t month, std::uint16_t year, std::uint8_t hours, std::uint8_t minutes,
            std::uint8_t seconds);

  std::uint8_t day() const;
  std::uint8_t month() const;
  std::uint16_t year() const;
  std::uint8_t hours() const;
  std::uint8_t minutes() const;
  std::uint8_t seconds() const;
  std::uint64_t encoded_size() const override { return 7; }
  // "2015-Jan-02 00:00:00"
  std::string to_string() const override;

 private:
  boost::posix_time::ptime m_time;
};

// The storage of a collection's items: a decoded collection's comes from its frame's arena, beside its items,
// any other's from the heap, as does a copy's.
class item_allocator {
 public:
  using value_type = object_ptr;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  // The vector of items asks for its own allocator by this name.
  template <typename Item>
  struct rebind {
    static_assert(std::is_same_v<Item, object_ptr>);
    using other = item_allocator;
  };

  item_allocator() = default;
  explicit item_allocator(ZenValueArena& arena) : m_arena(&arena) {}

  object_ptr* allocate(std::size_t count) {
    if (!m_arena) return std::allocator<object_ptr>().allocate(count);
    return static_cast<object_ptr*>(m_arena->allocate(count * sizeof(object_ptr), alignof(object_ptr)));
  }
  void deallocate(object_ptr* items, std::size_t count) noexcept {
    if (m_arena) return m_arena->deallocate();
    std::allocator<object_ptr>().deallocate(items, count);
  }
  item_allocator select_on_container_copy_construction() const { return {}; }
  bool in_arena() const { return m_arena != nullptr; }
  bool operator==(const item_allocator&) const = default;

 private:
  ZenValueArena* m_arena = nullptr;
};

class collection : public Object {
 public:
  using items_type = std::vector<object_ptr, item_allocator>;
  static constexpr std::size_t max_items = 65535;  // the count goes on the wire in 16 bits

  std::uint16_t size() const { return static_cast<std::uint16_t>(m_items.size()); }
  // Throws std::out_of_range for an index at or past the number of items.
  const object_ptr& get(std::size_t index) const;
  items_type::const_iterator begin() const { return m_items.begin(); }
  items_type::const_iterator end() const { return m_items.end(); }

  // Throws std::out_of_range when the collection already holds max_items.
  void add(object_ptr item);
  template <std::integral Number>
  requires(!std::same_as<Number, bool>) void add(Number number) {
    add(std::make_shared<typename integer_class<sizeof(Number), std::is_signed_v<Number>>::type>(number));
  }
  void reserve(std::size_t count);

  // The item as the class Value: BadType when its tag is not Value's, an empty pointer when the tag matches
  // but the item is of another class.
  template <typename Value>
  std::shared_ptr<Value> get_as(std::size_t index) const {
    const object_ptr& item = get(index);
    if (item->type() != Value::tag) throw BadType();
    return std::dynamic_pointer_cast<Value>(item);
  }

 protected:
  explicit collection(Type type) : Object(type) {}
  collection(Type type, item_allocator items) : Object(type), m_items(items) {}

  // "{ a, b }"
  std::string items_text() const;

  items_type m_items;

 private:
  // Fills a collection it made with a count that fits, its items in the reader's arena.
  friend class bttp::wire_reader;

  // Items in an arena move to the heap before they change: only the decoder allocates from an arena.
  void leave_arena(std::size_t capacity);
};

class tuple final : public collection {
 public:
  static constexpr Type tag = Type::tuple;

  tuple() : collection(tag) {}
  tuple(read_tag, item_allocator items) : collection(tag, items) {}
  static std::shared_ptr<tuple> create() { return std::make_shared<tuple>(); }

  std::uint64_t encoded_size() const override;
  std::string to_string() const override { return items_text(); }
};

// Items go on the wire without their tags, so every item must carry the element tag (the writer checks).
class array final : public collection {
 public:
  static constexpr Type tag = Type::array;

  explicit array(Type element_type) : collection(tag), m_element_type(element_type) {}
  array(read_tag, item_allocator items, Type element_type) : collection(tag, items), m_element_type(element_type) {}

  Type element_type() const { return m_element_type; }
  std::uint64_t encoded_size() const override;
  std::string to_string() const override { return items_text(); }

 private:
  Type m_element_type;
};

class binary final : public Object {
 public:
  static constexpr Type tag = Type::binary;
  using block = std::shared_ptr<std::uint8_t[]>;
  static constexpr std::uint64_t max_length = 0xFFFFFFFF;  // the length goes on the wire in 32 bits

  // Shares the block; throws std::out_of_range for a length beyond max_length.
  binary(block data, std::uint64_t length);

  const block& data() const { return m_data; }
  std::uint64_t length() const { return m_length; }
  std::uint64_t offset() const { return m_offset; }
  std::uint64_t encoded_size() const override { return m_length + 4; }
  std::string to_string() const override { return "binary data"; }

 private:
  block m_data;
  std::uint64_t m_length;
  std::uint64_t m_offset = 0;
};

class inet4 final : public Object {
 public:
  static constexpr Type tag = Type::inet4;

  explicit inet4(const boost::asio::ip::address_v4& address) : Object(tag), m_address(address) {}

  const boost::asio::ip::address_v4& address() const { return m_address; }
  std::uint64_t encoded_size() const override { return 4; }
  std::string to_string() const override { return m_address.to_string(); }

 private:
  boost::asio::ip::address_v4 m_address;
};

class inet6 final : public Object {
 public:
  static constexpr Type tag = Type::inet6;

  explicit inet6(const boost::asio::ip::address_v6& address) : Object(tag), m_address(address) {}

  const boost::asio::ip::address_v6& address() const { return m_address; }
  std::uint64_t encoded_size() const override { return 16; }
  // The standard form; a scope id follows "%", as the interface's name for link-local addresses.
  std::string to_string() const override { return m_address.to_string(); }

 private:
  boost::asio::ip::address_v6 m_address;
};

class pair final : public Object {
 public:
  static constexpr Type tag = Type::pair;

  pair(object_ptr first, object_ptr second) : Object(tag), m_first(std::move(first)), m_second(std::move(second)) {}

  const object_ptr& first() const { return m_first; }
  const object_ptr& second() const { return m_second; }
  std::uint64_t encoded_size() const override { return 2 + m_first->encoded_size() + m_second->encoded_size(); }
  std::string to_string() const override { return m_first->to_string() + " : " + m_second->to_string(); }

 private:
  object_ptr m_first;
  object_ptr m_second;
};

class key final : public Object {
 public:
  static constexpr Type tag = Type::key;

  key(std::uint8_t ns, std::uint16_t id) : Object(tag), m_ns(ns), m_id(id) {}

  std::uint8_t ns() const { return m_ns; }
  std::uint16_t id() const { return m_id; }
  std::uint64_t encoded_size() const override { return 3; }
  // The registry's name, or "<ns>.<id>" for a key it lacks; never throws.
  std::string to_string() const override;

 private:
  std::uint8_t m_ns;
  std::uint16_t m_id;
};

class property final : public Object {
 public:
  static constexpr Type tag = Type::property;

  property(std::shared_ptr<key> name, object_ptr value)
      : Object(tag), m_key(std::move(name)), m_value(std::move(value)) {}

  const std::shared_ptr<key>& get_key() const { return m_key; }
  const object_ptr& get_value() const { return m_value; }
  // The key's body goes without a tag, the value with one.
  std::uint64_t encoded_size() const override { return 1 + m_key->encoded_size() + m_value->encoded_size(); }
  std::string to_string() const override { return m_key->to_string() + " : " + m_value->to_string(); }

 private:
  std::shared_ptr<key> m_key;
  object_ptr m_value;
};

}  // namespace types
}  // namespace bttp
