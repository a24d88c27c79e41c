#include "bttp/wire_reader.h"

#include "ZenReceivedText.h"

#include <boost/endian/conversion.hpp>

#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace bttp {

namespace {

using types::Object;
using Type = Object::Type;

// The fewest bytes a body of each tag takes, so that a count can be checked before anything is allocated.
constexpr std::size_t min_body_size[] = {
    4,   // inet4
    4,   // uint32
    8,   // uint64
    1,   // boolean
    1,   // string: its length byte
    2,   // big_string
    4,   // date
    7,   // timestamp
    2,   // tuple: its count
    3,   // array: its count and element tag
    4,   // binary: its length
    16,  // inet6
    1,   // uint8
    2,   // uint16
    1,   // int8
    2,   // int16
    4,   // int32
    8,   // int64
    4,   // float32
    8,   // float64
    4,   // pair: two tags and two one-byte bodies
    3,   // key
    5,   // property: key body, tag and a one-byte body
};
static_assert(std::size(min_body_size) == Object::highest_type + 1);

constexpr std::size_t min_tagged_size = 2;  // a tag byte and the smallest body
// The characters a string holds without a block of its own.
constexpr std::size_t inline_string_capacity = 15;

std::atomic<std::size_t> g_decode_budget{wire_reader::default_decode_budget};

// Counts the collections, pairs and properties being read, so that nesting cannot exhaust the stack.
class depth_guard {
 public:
  explicit depth_guard(unsigned& depth) : m_depth(depth) {
    if (++m_depth > wire_reader::max_depth) {
      --m_depth;
      throw BadFormat("Bad message format");
    }
  }
  ~depth_guard() { --m_depth; }
  depth_guard(const depth_guard&) = delete;
  depth_guard& operator=(const depth_guard&) = delete;

 private:
  unsigned& m_depth;
};

Type checked_tag(std::uint32_t tag) {
  if (tag > Object::highest_type) throw BadType();
  return static_cast<Type>(tag);
}

}  // namespace

void wire_reader::set_decode_budget(std::size_t bytes) { g_decode_budget.store(bytes, std::memory_order_relaxed); }

std::size_t wire_reader::decode_budget() { return g_decode_budget.load(std::memory_order_relaxed); }

inline void wire_reader::charge(std::size_t block_size) {
  const std::size_t cost = block_size + allocation_overhead;
  if (cost > m_budget_left) throw BadFormat("bttp decode budget exceeded");
  m_budget_left -= cost;
}

inline const std::uint8_t* wire_reader::take(std::size_t count) {
  if (count > remaining()) throw std::underflow_error("bttp read buffer underflow");
  const std::uint8_t* field = m_cursor;
  m_cursor += count;
  return field;
}

template <typename Number>
inline Number wire_reader::read_number() {
  if constexpr (std::is_floating_point_v<Number>) {
    using Bits = std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint64_t>;
    return std::bit_cast<Number>(read_number<Bits>());
  } else {
    return boost::endian::endian_load<Number, sizeof(Number), boost::endian::order::little>(take(sizeof(Number)));
  }
}

std::uint8_t wire_reader::read_u8() { return read_number<std::uint8_t>(); }

std::uint32_t wire_reader::read_u32() { return read_number<std::uint32_t>(); }

void wire_reader::require_items(std::size_t count, std::size_t item_size) const {
  if (count > remaining() / item_size) throw std::underflow_error("bttp read buffer underflow");
}

std::shared_ptr<Object> wire_reader::read_value() { return read_body(static_cast<Type>(read_number<std::uint8_t>())); }

std::shared_ptr<Object> wire_reader::read_body(Type tag) {
  std::shared_ptr<Object> value;
  read_item(tag, value);
  return value;
}

// The values of a few bytes, the most frequent, are made here, in the loop of the collection that holds them;
// the others have functions of their own, so that this path needs none of the registers that texts and nested
// values keep across calls. Each is made right in its place, the collection's slot.
inline void wire_reader::read_item(Type tag, std::shared_ptr<Object>& item) {
  switch (tag) {
    case Type::inet4:
      charge_shared<types::inet4>();
      item = make<types::inet4>(boost::asio::ip::address_v4(read_number<std::uint32_t>()));
      return;
    case Type::uint32:
      charge_shared<types::uint32>();
      item = make<types::uint32>(read_number<std::uint32_t>());
      return;
    case Type::uint64:
      charge_shared<types::uint64>();
      item = make<types::uint64>(read_number<std::uint64_t>());
      return;
    case Type::boolean:
      charge_shared<types::boolean>();
      item = make<types::boolean>(read_number<std::uint8_t>() != 0);
      return;
    case Type::string:
    case Type::big_string:
      return read_text(tag, item);
    case Type::date:
      return read_date(item);
    case Type::timestamp:
      return read_timestamp(item);
    case Type::tuple:
      return read_tuple(item);
    case Type::array:
      return read_array(item);
    case Type::binary:
      return read_binary(item);
    case Type::inet6:
      return read_inet6(item);
    case Type::uint8:
      charge_shared<types::uint8>();
      item = make<types::uint8>(read_number<std::uint8_t>());
      return;
    case Type::uint16:
      charge_shared<types::uint16>();
      item = make<types::uint16>(read_number<std::uint16_t>());
      return;
    case Type::int8:
      charge_shared<types::int8>();
      item = make<types::int8>(read_number<std::int8_t>());
      return;
    case Type::int16:
      charge_shared<types::int16>();
      item = make<types::int16>(read_number<std::int16_t>());
      return;
    case Type::int32:
      charge_shared<types::int32>();
      item = make<types::int32>(read_number<std::int32_t>());
      return;
    case Type::int64:
      charge_shared<types::int64>();
      item = make<types::int64>(read_number<std::int64_t>());
      return;
    case Type::float32:
      charge_shared<types::float32>();
      item = make<types::float32>(read_number<float>());
      return;
    case Type::float64:
      charge_shared<types::float64>();
      item = make<types::float64>(read_number<double>());
      return;
    case Type::pair:
      return read_pair(item);
    case Type::key:
      item = read_key();
      return;
    case Type::property:
      return read_property(item);
  }
  throw BadType();
}

void wire_reader::read_text(Type tag, std::shared_ptr<Object>& item) {
  const std::size_t length = tag == Type::string ? read_number<std::uint8_t>() : read_number<std::uint16_t>();
  const std::uint8_t* field = take(length);
  charge_shared<types::big_string>();
  if (length > inline_string_capacity) charge(length + 1);
  // The text ends at the first zero byte; the position still moves over the whole field.
  const std::string_view kept = ZenReceivedText::of(std::span(field, length)).bytes;
  if (tag == Type::big_string)
    item = make<types::big_string>(types::read_tag(), kept);
  else
    item = make<types::string>(types::read_tag(), kept);
}

void wire_reader::read_date(std::shared_ptr<Object>& item) {
  const std::uint8_t* field = take(4);
  charge_shared<types::date>();
  item = make<types::date>(field[0], field[1], boost::endian::load_little_u16(field + 2));
}

void wire_reader::read_timestamp(std::shared_ptr<Object>& item) {
  const std::uint8_t* field = take(7);
  charge_shared<types::timestamp>();
  item = make<types::timestamp>(field[0], field[1], boost::endian::load_little_u16(field + 2), field[4], field[5],
                                field[6]);
}

void wire_reader::read_binary(std::shared_ptr<Object>& item) {
  const std::uint32_t length = read_number<std::uint32_t>();
  const std::uint8_t* bytes = take(length);
  charge_shared<types::binary>();
  charge(control_block_size + length);
  auto block = std::make_shared_for_overwrite<std::uint8_t[]>(length);
  std::memcpy(block.get(), bytes, length);
  item = make<types::binary>(std::move(block), length);
}

void wire_reader::read_inet6(std::shared_ptr<Object>& item) {
  boost::asio::ip::address_v6::bytes_type octets;
  charge_shared<types::inet6>();
  std::memcpy(octets.data(), take(octets.size()), octets.size());
  item = make<types::inet6>(boost::asio::ip::address_v6(octets));
}

void wire_reader::read_pair(std::shared_ptr<Object>& item) {
  depth_guard guard(m_depth);
  charge_shared<types::pair>();
  auto first = read_value();
  item = make<types::pair>(std::move(first), read_value());
}

void wire_reader::read_property(std::shared_ptr<Object>& item) {
  depth_guard guard(m_depth);
  charge_shared<types::property>();
  auto name = read_key();
  item = make<types::property>(std::move(name), read_value());
}

// Each item is read right into its slot, made empty just before: no item passes through a temporary.
void wire_reader::read_tuple(std::shared_ptr<Object>& item) {
  depth_guard guard(m_depth);
  const std::uint16_t count = read_number<std::uint16_t>();
  require_items(count, min_tagged_size);
  charge_shared<types::tuple>();
  if (count > 0) charge(count * sizeof(types::object_ptr));
  auto items = make<types::tuple>(types::read_tag(), types::item_allocator(m_arena));
  items->m_items.reserve(count);
  for (std::uint16_t index = 0; index < count; ++index)
    read_item(static_cast<Type>(read_number<std::uint8_t>()), items->m_items.emplace_back());
  item = std::move(items);
}

void wire_reader::read_array(std::shared_ptr<Object>& item) {
  depth_guard guard(m_depth);
  const std::uint16_t count = read_number<std::uint16_t>();
  const std::uint8_t element_tag = read_number<std::uint8_t>();
  // An unknown element tag is harmless while there is nothing to read with it.
  charge_shared<types::array>();
  if (count == 0) {
    item = make<types::array>(static_cast<Type>(element_tag));
    return;
  }
  const Type element_type = checked_tag(element_tag);
  require_items(count, min_body_size[element_tag]);
  charge(count * sizeof(types::object_ptr));
  auto items = make<types::array>(types::read_tag(), types::item_allocator(m_arena), element_type);
  items->m_items.reserve(count);
  for (std::uint16_t index = 0; index < count; ++index) read_item(element_type, items->m_items.emplace_back());
  item = std::move(items);
}

std::shared_ptr<types::key> wire_reader::read_key() {
  const std::uint8_t* field = take(3);
  charge_shared<types::key>();
  return make<types::key>(field[0], boost::endian::load_little_u16(field + 1));
}

}  // namespace bttp
