// Typed values of the message protocol as a peer sends them: a tag byte and its body. Whatever decodes must
// encode to bytes that decode to the same value again.
#include "BttpValues.h"
#include "FuzzSupport.h"
#include "bttp/read_write_buffer.h"
#include "bttp/wire_reader.h"

#include <cstring>
#include <stdexcept>

namespace {

using namespace bttp::types;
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bttp::wire_reader reader({data, size});
  std::shared_ptr<Object> value;
  try {
    value = reader.read_value();
  } catch (const std::logic_error&) {  // a bad tag, a bad date, nesting too deep
    return 0;
  } catch (const std::underflow_error&) {
    return 0;
  }
  const std::string text = value->to_string();

  // Texts keep what comes before their first zero, so the encoding may be shorter than what was read.
  const Bytes first = encode(*value);
  FUZZ_REQUIRE(first.size() <= reader.position());
  const std::shared_ptr<Object> again = decode(first);
  FUZZ_REQUIRE(again->type() == value->type());
  FUZZ_REQUIRE(encode(*again) == first);
  FUZZ_REQUIRE(again->to_string() == text);
  return 0;
}
