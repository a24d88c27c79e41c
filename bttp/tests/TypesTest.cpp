/*
 * Checks the value classes by themselves, before any bytes are written: type tag, encoded size,
 * text form, range checks and access to the items of collections. Values are handled through
 * shared pointers to their common base, and collections hand out the same pointers they were
 * given. A value of a bad length or with an impossible date is refused in its constructor, so
 * these tests expect exceptions from construction and not from a later call.
 */
#include "bttp/types.h"

#include "BttpValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace bttp::types;
using namespace testing_support;
namespace ip = boost::asio::ip;

TEST(Types, SizesAndTexts) {
  auto numbers = std::make_shared<array>(Object::Type::uint32);
  numbers->add(1u);
  numbers->add(2u);
  auto block = std::make_shared<std::uint8_t[]>(10);
  // Sizes leave out the value's own tag byte. A tuple has a 2-byte count, then a tag and body for
  // each item: { 5, ab } takes 2 + (1 + 4) + (1 + 3) = 11. An array has the count and one element
  // tag, then bare bodies: 3 + 2 * 4 = 11. A pair tags both halves, 2 + 2 = 4, while a property
  // leaves its key untagged, 3 + 1 + 4 = 8. Keys that are not registered, such as 9.1, print their
  // numbers instead of throwing.
  const struct {
    object_ptr value;
    Object::Type type;
    std::uint64_t size;
    std::string text;
  } cases[] = {
      {std::make_shared<uint32>(4294967295u), Object::Type::uint32, 4, "4294967295"},
      {std::make_shared<uint64>(18446744073709551615ull), Object::Type::uint64, 8, "18446744073709551615"},
      {std::make_shared<uint8>(65), Object::Type::uint8, 1, "65"},
      {std::make_shared<int8>(-5), Object::Type::int8, 1, "-5"},
      {std::make_shared<uint16>(65535), Object::Type::uint16, 2, "65535"},
      {std::make_shared<int16>(-32768), Object::Type::int16, 2, "-32768"},
      {std::make_shared<int32>(-1234567), Object::Type::int32, 4, "-1234567"},
      {std::make_shared<int64>(std::numeric_limits<std::int64_t>::min()), Object::Type::int64, 8,
       "-9223372036854775808"},
      {std::make_shared<float64>(1234567.0), Object::Type::float64, 8, "1.23457e+06"},
      {std::make_shared<float32>(0.1f), Object::Type::float32, 4, "0.1"},
      {std::make_shared<float64>(-0.000012345678), Object::Type::float64, 8, "-1.23457e-05"},
      {std::make_shared<boolean>(true), Object::Type::boolean, 1, "1"},
      {std::make_shared<boolean>(false), Object::Type::boolean, 1, "0"},
      {std::make_shared<string>("ab"), Object::Type::string, 3, "ab"},
      {std::make_shared<big_string>("abc"), Object::Type::big_string, 5, "abc"},
      {tuple_of({std::make_shared<uint32>(5), std::make_shared<string>("ab")}), Object::Type::tuple, 11, "{ 5, ab }"},
      {numbers, Object::Type::array, 11, "{ 1, 2 }"},
      {tuple::create(), Object::Type::tuple, 2, "{  }"},
      {std::make_shared<array>(Object::Type::string), Object::Type::array, 3, "{  }"},
      {std::make_shared<pair>(std::make_shared<uint8>(7), std::make_shared<boolean>(true)), Object::Type::pair, 4,
       "7 : 1"},
      {std::make_shared<property>(std::make_shared<key>(0, 1), std::make_shared<uint32>(3)), Object::Type::property, 8,
       "property.message-type : 3"},
      {std::make_shared<key>(4, 23), Object::Type::key, 3, "qz-call.get-sesion-users"},
      {std::make_shared<key>(9, 1), Object::Type::key, 3, "9.1"},
      {std::make_shared<key>(4, 30), Object::Type::key, 3, "4.30"},
      {std::make_shared<binary>(block, 10), Object::Type::binary, 14, "binary data"},
      {std::make_shared<inet4>(ip::make_address_v4("192.168.0.1")), Object::Type::inet4, 4, "192.168.0.1"},
      {std::make_shared<inet6>(ip::make_address_v6("2001:db8::1")), Object::Type::inet6, 16, "2001:db8::1"},
      {std::make_shared<inet6>(ip::make_address_v6("fe80::1%999999")), Object::Type::inet6, 16, "fe80::1%999999"},
      {std::make_shared<inet6>(ip::make_address_v6("2001:db8::1%7")), Object::Type::inet6, 16, "2001:db8::1%7"},
      {std::make_shared<date>(29, 2, 2016), Object::Type::date, 4, "2016-Feb-29"},
      {std::make_shared<date>(5, 12, 1400), Object::Type::date, 4, "1400-Dec-05"},
      {std::make_shared<timestamp>(25, 12, 2019, 8, 5, 9), Object::Type::timestamp, 7, "2019-Dec-25 08:05:09"},
      {std::make_shared<timestamp>(1, 1, 2015, 24, 0, 0), Object::Type::timestamp, 7, "2015-Jan-02 00:00:00"},
      {std::make_shared<timestamp>(31, 12, 2019, 23, 59, 61), Object::Type::timestamp, 7, "2020-Jan-01 00:00:01"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(entry.value->type(), entry.type) << entry.text;
    EXPECT_EQ(entry.value->encoded_size(), entry.size) << entry.text;
    EXPECT_EQ(entry.value->to_string(), entry.text);
  }
}

TEST(Types, LinkLocalScopePrintsTheInterfaceName) {
  ip::address_v6 address = ip::make_address_v6("fe80::1");
  // A link-local address prints the interface's name when its scope id belongs to one on this
  // host. The name is not compared, since it can differ between hosts. In the table above %999999
  // keeps its number as no such interface is expected, and %7 does so because that address is not
  // link-local.
  address.scope_id(1);  // the loopback interface, present on every Linux host
  const std::string text = inet6(address).to_string();
  // A search from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("fe80::1%", 0), 0u);
  EXPECT_NE(text, "fe80::1%1");
}

TEST(Types, StringLengthLimits) {
  // A string has a one-byte length field, so 255 characters is the most it can hold and the size
  // is 1 + 255. A big_string has two length bytes: 2 + 65535 = 65537.
  EXPECT_EQ(string(std::string(255, 'x')).encoded_size(), 256u);
  EXPECT_EQ(string(std::string(255, 'x')).size(), 255);
  EXPECT_THROW(string(std::string(256, 'x')), bttp::BadStringSize);
  EXPECT_EQ(big_string(std::string(65535, 'x')).encoded_size(), 65537u);
  EXPECT_THROW(big_string(std::string(65536, 'x')), bttp::BadStringSize);
  try {
    string(std::string(300, 'x'));
    ADD_FAILURE();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Bad String Size");
  }
}

TEST(Types, StringsKeepOrCutZeroBytes) {
  // The outcome depends on the class and on the argument: string keeps all three bytes of a
  // std::string, a literal ends at its zero like any C string, and big_string cuts at the zero
  // even when the view says three bytes.
  EXPECT_EQ(string(std::string("a\0b", 3)).value().size(), 3u);
  EXPECT_EQ(string("a\0b").value(), "a");
  EXPECT_EQ(big_string(std::string_view("a\0b", 3)).value(), "a");
}

TEST(Types, InvalidDatesThrowTheCalendarErrors) {
  // 29 February 2015 lies within 1..31 but not in that year, so its text differs from the one for
  // day 32. The two range checks on the day must stay apart for callers who show the message.
  const struct {
    int day, month, year;
    const char* text;
  } cases[] = {
      {29, 2, 2015, "Day of month is not valid for year"},
      {31, 4, 2020, "Day of month is not valid for year"},
      {0, 1, 2020, "Day of month value is out of range 1..31"},
      {32, 1, 2020, "Day of month value is out of range 1..31"},
      {1, 0, 2020, "Month number is out of range 1..12"},
      {1, 13, 2020, "Month number is out of range 1..12"},
      {1, 1, 1399, "Year is out of valid range: 1400..9999"},
      {1, 1, 10000, "Year is out of valid range: 1400..9999"},
  };
  for (const auto& entry : cases) {
    const auto day = static_cast<std::uint8_t>(entry.day);
    const auto month = static_cast<std::uint8_t>(entry.month);
    // Every number in the table fits the narrower types, the largest being 10000 in 16 bits, so
    // the casts do not wrap a bad value into a good one.
    const auto year = static_cast<std::uint16_t>(entry.year);
    try {
      date(day, month, year);
      ADD_FAILURE() << entry.text;
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), entry.text);
    }
    // A timestamp must refuse the same dates with the same texts, even though it lets its time
    // fields run over.
    try {
      timestamp(day, month, year, 0, 0, 0);
      ADD_FAILURE() << entry.text;
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), entry.text);
    }
  }
}

TEST(Types, TimestampCarryPastTheLastYearIsRefused) {
  EXPECT_EQ(timestamp(31, 12, 9999, 23, 59, 59).to_string(), "9999-Dec-31 23:59:59");
  try {
    // 24:00 is normally carried into the next day, but here that day would be 1 January 10000,
    // beyond the calendar's last year.
    timestamp(31, 12, 9999, 24, 0, 0);
    ADD_FAILURE();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Year is out of valid range: 1400..9999");
  }
}

TEST(Types, DateAndTimestampFields) {
  const date day(29, 2, 2016);
  EXPECT_EQ(day.day(), 29);
  EXPECT_EQ(day.month(), 2);
  EXPECT_EQ(day.year(), 2016);
  // 62 seconds make 1 minute 2 seconds, 61 + 1 minutes make 1 hour 2 minutes, and 25 + 1 hours
  // make 1 day 2 hours, which moves 31 January on by a day.
  const timestamp stamp(31, 1, 2019, 25, 61, 62);  // carries into 1 February 02:02:02
  EXPECT_EQ(stamp.day(), 1);
  EXPECT_EQ(stamp.month(), 2);
  EXPECT_EQ(stamp.year(), 2019);
  EXPECT_EQ(stamp.hours(), 2);
  EXPECT_EQ(stamp.minutes(), 2);
  EXPECT_EQ(stamp.seconds(), 2);
}

TEST(Types, CollectionAccess) {
  auto items = tuple_of({std::make_shared<string>("ab"), std::make_shared<uint32>(7)});
  EXPECT_EQ(items->size(), 2);
  EXPECT_THROW(items->get(2), std::out_of_range);
  EXPECT_THROW(items->get_as<uint32>(2), std::out_of_range);
  try {
    // Item 0 is a string, so its tag does not match and get_as() throws. Callers have to expect
    // both outcomes: an exception for a wrong tag, and the empty pointer tested below for a
    // matching tag on another class.
    items->get_as<uint32>(0);
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Bad Argument Type");
  }
  EXPECT_EQ(items->get_as<string>(0)->value(), "ab");
  EXPECT_EQ(items->get_as<uint32>(1)->value(), 7u);
  EXPECT_EQ(items->get_as<uint32>(1), items->get(1));  // shares, never copies

  // A class that carries tag 1 but is not the unsigned 32-bit class gives an empty pointer.
  items->add(std::make_shared<integer<std::int32_t, Object::Type::uint32>>(-1));
  EXPECT_EQ(items->get_as<uint32>(2), nullptr);

  std::vector<std::string> texts;
  for (const auto& item : *items) texts.push_back(item->to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "7", "-1"}));
}

TEST(Types, AddingPlainNumbersPicksTheIntegerClassByWidthAndSign) {
  auto items = tuple::create();
  items->add(5u);
  items->add(std::uint16_t{6});
  items->add(-7);
  items->add(8ull);
  // On 64-bit Linux this is a different C++ type from the unsigned long long above, though equally
  // wide. Both must end up as uint64, so the choice cannot rest on the exact type.
  items->add(std::uint64_t{9});
  items->add(static_cast<signed char>(-1));
  EXPECT_EQ(items->get(0)->type(), Object::Type::uint32);
  EXPECT_EQ(items->get(1)->type(), Object::Type::uint16);
  EXPECT_EQ(items->get(2)->type(), Object::Type::int32);
  EXPECT_EQ(items->get_as<uint64>(3)->value(), 8u);
  EXPECT_EQ(items->get_as<uint64>(4)->value(), 9u);
  EXPECT_EQ(items->get_as<int8>(5)->value(), -1);
}

TEST(Types, CollectionsRefuseMoreItemsThanTheirCountCarries) {
  auto items = std::make_shared<array>(Object::Type::boolean);
  auto value = std::make_shared<boolean>(true);
  // The count field has 16 bits, hence the limit of 65535. One shared boolean is added over and
  // over, which is allowed because the array stores pointers; each entry still counts one byte in
  // the encoded size.
  for (std::size_t index = 0; index < collection::max_items; ++index) items->add(value);
  EXPECT_EQ(items->size(), 65535);
  EXPECT_EQ(items->encoded_size(), 3u + 65535u);
  EXPECT_THROW(items->add(value), std::out_of_range);
  // A refused add leaves the count as it was.
  EXPECT_EQ(items->size(), 65535);
}

TEST(Types, BinaryLengthMustFitItsLengthField) {
  auto block = std::make_shared<std::uint8_t[]>(1);
  const binary bytes(block, 1);
  EXPECT_EQ(bytes.data(), block);
  EXPECT_EQ(bytes.offset(), 0u);
  // The block has a single byte, yet the largest length is accepted, so the caller must make sure
  // that the block really is that long. The sum needs 64 bits: in 32 it would wrap round to 3.
  EXPECT_EQ(binary(block, binary::max_length).encoded_size(), 0xFFFFFFFFull + 4);
  // The length is refused before the block is ever touched.
  EXPECT_THROW(binary(block, binary::max_length + 1), std::out_of_range);
}

}  // namespace
