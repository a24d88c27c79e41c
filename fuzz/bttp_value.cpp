// Typed values of the message protocol as a peer sends them: a tag byte and its body. Whatever decodes must decode
// the same from a buffer with room after it (zeros), by its tag or by its body, and encode to bytes that decode to
// the same value again. Only the protocol's own errors count as bad input: any other exception is a fault.
#include "BttpRefusal.h"
#include "BttpValues.h"
#include "FuzzSupport.h"
#include "bttp/read_write_buffer.h"
#include "bttp/wire_reader.h"

#include <cstring>

namespace {

using namespace bttp::types;

// Small enough that inputs of a few kilobytes of one-byte items pass it, so that refusals are fuzzed too; a value
// that reads within it writes back to one that does.
const bool g_budget_set = (bttp::wire_reader::set_decode_budget(64 * 1024), true);
using namespace testing_support;
using fuzz_support::Bytes;

Bytes encode(const Object& value) {
  bttp::read_write_buffer buffer(1 + value.encoded_size());
  buffer.write_value(value);
  FUZZ_REQUIRE(buffer.write_length() == buffer.capacity());
  return Bytes(buffer.data(), buffer.data() + buffer.capacity());
}

std::shared_ptr<Object> decode(const Bytes& bytes) {
  bttp::wire_reader reader(bytes);
  auto value = reader.read_value();
  FUZZ_REQUIRE(reader.position() == bytes.size());
  return value;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  auto bytes = std::make_shared<std::uint8_t[]>(5);
  std::memcpy(bytes.get(), "\x01\x00\xff\x7f\x80", 5);
  auto numbers = std::make_shared<array>(Object::Type::uint16);
  for (std::uint16_t number : {1, 2, 0xFFFF}) numbers->add(number);
  auto properties = std::make_shared<array>(Object::Type::property);
  properties->add(std::make_shared<property>(make_key(0, 1), make_key(1, 0)));
  properties->add(std::make_shared<property>(make_key(0, 3), make_key(4, 7)));
  // As deep as the reader accepts: 32 collections.
  object_ptr nested = std::make_shared<uint8>(1);
  for (unsigned level = 0; level < bttp::wire_reader::max_depth; ++level) nested = tuple_of({nested});

  const std::pair<const char*, object_ptr> values[] = {
      {"inet4", std::make_shared<inet4>(boost::asio::ip::make_address_v4("192.0.2.7"))},
      {"uint32", std::make_shared<uint32>(123456u)},
      {"uint64", std::make_shared<uint64>(std::uint64_t{1} << 40)},
      {"boolean", std::make_shared<boolean>(true)},
      {"string", std::make_shared<string>("consultation")},
      {"big_string", std::make_shared<big_string>(std::string(300, 'b'))},
      {"date", std::make_shared<date>(29, 2, 2016)},
      {"timestamp", std::make_shared<timestamp>(2, 1, 2015, 23, 59, 58)},
      {"tuple", tuple_of({std::make_shared<uint32>(5u), std::make_shared<string>("a"), numbers})},
      {"array", numbers},
      {"binary", std::make_shared<binary>(bytes, 5)},
      {"inet6", std::make_shared<inet6>(boost::asio::ip::make_address_v6("2001:db8::1"))},
      {"uint8", std::make_shared<uint8>(std::uint8_t{200})},
      {"uint16", std::make_shared<uint16>(std::uint16_t{40000})},
      {"int8", std::make_shared<int8>(std::int8_t{-5})},
      {"int16", std::make_shared<int16>(std::int16_t{-300})},
      {"int32", std::make_shared<int32>(-70000)},
      {"int64", std::make_shared<int64>(std::int64_t{-1} << 40)},
      {"float32", std::make_shared<float32>(1.5f)},
      {"float64", std::make_shared<float64>(-2.25)},
      {"pair", std::make_shared<pair>(std::make_shared<string>("name"), std::make_shared<uint32>(7u))},
      {"key", make_key(4, 7)},
      {"property", std::make_shared<property>(make_key(0, 3), make_key(4, 7))},
      {"properties", properties},
      {"empty_array", std::make_shared<array>(Object::Type::string)},
      {"nested", nested},
  };
  std::vector<Seed> result;
  for (const auto& [name, value] : values) result.push_back({name, encode(*value)});
  return result;
}

// Room after the value in the receive buffer the value is read from again.
constexpr std::size_t kRoom = 16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::ReceivedBytes received(data, size);
  bttp::wire_reader reader({received.data(), received.size()});
  std::shared_ptr<Object> value;
  const bool refused = fuzz_support::refusedByProtocol([&] { value = reader.read_value(); });

  // The same bytes in a buffer with room after them, read by tag, and by body after the tag.
  bttp::read_write_buffer buffer(size + kRoom);
  buffer.write(data, size);
  std::shared_ptr<Object> buffered;
  fuzz_support::refusedByProtocol([&] { buffered = buffer.read_value(); });
  bttp::read_write_buffer body_buffer(size + kRoom);
  body_buffer.write(data, size);
  std::shared_ptr<Object> by_body;
  if (size > 0 && data[0] <= Object::highest_type) {
    body_buffer.skip_read(1);
    fuzz_support::refusedByProtocol([&] { by_body = body_buffer.read_body(static_cast<Object::Type>(data[0])); });
  }
  if (refused) {
    // A value that did not read may only read on into the zeros after it.
    FUZZ_REQUIRE(!buffered || buffer.read_position() > size);
    return 0;
  }
  FUZZ_REQUIRE(buffered && buffer.read_position() == reader.position());
  FUZZ_REQUIRE(by_body && body_buffer.read_position() == reader.position());
  const std::string text = value->to_string();

  // Texts keep what comes before their first zero, so the encoding may be shorter than what was read.
  const Bytes first = encode(*value);
  FUZZ_REQUIRE(first.size() <= reader.position());
  FUZZ_REQUIRE(encode(*buffered) == first);
  FUZZ_REQUIRE(encode(*by_body) == first);
  const std::shared_ptr<Object> again = decode(first);
  FUZZ_REQUIRE(again->type() == value->type());
  FUZZ_REQUIRE(encode(*again) == first);
  FUZZ_REQUIRE(again->to_string() == text);
  return 0;
}
