// The core library and the typed message protocol speak one encoding for type codes 0 to 11 (the core
// library leaves 2 out): what one writes, the other reads as the same values.
#include "BttpValues.h"
#include "FrameBytes.h"
#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenFrameException.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenMessage.h"
#include "ZenRaw.h"
#include "ZenString.h"
#include "ZenText.h"
#include "ZenTimeStamp.h"
#include "bttp/read_write_buffer.h"
#include "bttp/types.h"
#include "bttp/wire_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

namespace types = bttp::types;
using Type = types::Object::Type;
using testing_support::frameBody;
using testing_support::hexOf;
using testing_support::taggedBytes;
using testing_support::tuple_of;

// One value seen from both sides: core and typed build it in each library, checkTyped and
// checkCore examine it once the other library's bytes are decoded. The builders are functions
// because a core collection takes its item by unique_ptr, so a test that needs the value twice has
// to build it twice.
struct InteropCase {
  const char* label;
  std::function<std::unique_ptr<ZenMsgType>()> core;
  std::function<types::object_ptr()> typed;
  std::function<void(const types::Object&)> checkTyped;
  std::function<void(const ZenMsgType&)> checkCore;
};

template <typename Value>
const Value& typedAs(const types::Object& value) {
  return dynamic_cast<const Value&>(value);
}

template <typename Value>
const Value& coreAs(const ZenMsgType& value) {
  return dynamic_cast<const Value&>(value);
}

std::vector<uint8_t> typedBytes(const types::Object& value) {
  // encoded_size leaves the tag byte out, hence the extra one. For a tuple holding one boolean it
  // gives 2 + 1 + 1 = 4, and five bytes are written: 08 01 00 03 01.
  bttp::read_write_buffer buffer(value.encoded_size() + 1);
  buffer.write_value(value);
  // The whole capacity is returned, not just the part written, so the size given above has to be
  // exact or the byte comparisons in the tests would differ.
  return {buffer.data(), buffer.data() + buffer.capacity()};
}

// A value read by the typed reader from bytes, which it must consume exactly.
types::object_ptr typedRead(const std::vector<uint8_t>& bytes) {
  bttp::wire_reader reader(bytes);
  types::object_ptr value = reader.read_value();
  EXPECT_EQ(reader.position(), bytes.size());
  return value;
}

// The root of a notification around a tagged value.
std::shared_ptr<ZenCollection> coreRead(const std::vector<uint8_t>& tagged) {
  return ZenMessage::parseRoot(frameBody(2, 0, tagged));
}

const uint8_t kRawBytes[] = {0x00, 0x01, 0x02, 0xFF};

// A row holds the core builder, the typed builder, the check of the typed result and the check of
// the core result, in that order. The tests put each value inside a list and an array, so the
// tuple and array rows also cover nesting. The uint32 row pairs -1 with 4294967295, the same 32
// bits read as signed and unsigned.
std::vector<InteropCase> interopCases() {
  return {
      {"inet4", [] { return std::make_unique<ZenInet>(0xC0A80114u); },
       [] { return std::make_shared<types::inet4>(boost::asio::ip::make_address_v4("192.168.1.20")); },
       [](const types::Object& value) {
         // 0xC0A80114 splits into C0 = 192, A8 = 168, 01 = 1 and 14 = 20: the first part of the
         // address sits in the highest byte.
         EXPECT_EQ(typedAs<types::inet4>(value).address().to_string(), "192.168.1.20");
       },
       [](const ZenMsgType& value) {
         EXPECT_EQ(value.getType(), ZEN_TYPE_INET);
         EXPECT_EQ(coreAs<ZenInet>(value).getIPv4String(), "192.168.1.20");
       }},
      {"uint32", [] { return std::make_unique<ZenInt4>(-1); },
       [] { return std::make_shared<types::uint32>(4294967295u); },
       [](const types::Object& value) { EXPECT_EQ(typedAs<types::uint32>(value).value(), 4294967295u); },
       [](const ZenMsgType& value) { EXPECT_EQ(coreAs<ZenInt4>(value).getValue(), -1); }},
      {"boolean true", [] { return std::make_unique<ZenBool>(1); },
       [] { return std::make_shared<types::boolean>(true); },
       [](const types::Object& value) { EXPECT_TRUE(typedAs<types::boolean>(value).value()); },
       [](const ZenMsgType& value) { EXPECT_EQ(coreAs<ZenBool>(value).getValue(), 1); }},
      {"boolean false", [] { return std::make_unique<ZenBool>(0); },
       [] { return std::make_shared<types::boolean>(false); },
       [](const types::Object& value) { EXPECT_FALSE(typedAs<types::boolean>(value).value()); },
       [](const ZenMsgType& value) { EXPECT_EQ(coreAs<ZenBool>(value).getValue(), 0); }},
      {"string", [] { return std::make_unique<ZenString>("\xc3\xa9t\xc3\xa9"); },
       [] { return std::make_shared<types::string>("\xc3\xa9t\xc3\xa9"); },
       [](const types::Object& value) { EXPECT_EQ(typedAs<types::string>(value).value(), "\xc3\xa9t\xc3\xa9"); },
       [](const ZenMsgType& value) { EXPECT_EQ(coreAs<ZenString>(value).toWide(), L"\u00e9t\u00e9"); }},
      {"big_string", [] { return std::make_unique<ZenText>("hello"); },
       [] { return std::make_shared<types::big_string>("hello"); },
       [](const types::Object& value) { EXPECT_EQ(typedAs<types::big_string>(value).value(), "hello"); },
       [](const ZenMsgType& value) { EXPECT_EQ(coreAs<ZenText>(value).getText(), "hello"); }},
      {"date", [] { return std::make_unique<ZenDate>(29, 2, 2016); },
       [] { return std::make_shared<types::date>(29, 2, 2016); },
       [](const types::Object& value) {
         // Day 29 and month 2 cannot trade places unnoticed, since types::date throws for a month
         // of 29.
         const auto& date = typedAs<types::date>(value);
         EXPECT_EQ(date.day(), 29);
         EXPECT_EQ(date.month(), 2);
         EXPECT_EQ(date.year(), 2016);
       },
       [](const ZenMsgType& value) {
         EXPECT_EQ(value.getType(), ZEN_TYPE_DATE);
         EXPECT_EQ(value.toString(), "29/02/2016");
       }},
      {"timestamp", [] { return std::make_unique<ZenTimeStamp>(25, 12, 2019, 8, 5, 9); },
       [] { return std::make_shared<types::timestamp>(25, 12, 2019, 8, 5, 9); },
       [](const types::Object& value) { EXPECT_EQ(value.to_string(), "2019-Dec-25 08:05:09"); },
       [](const ZenMsgType& value) {
         EXPECT_EQ(value.getType(), ZEN_TYPE_TIMESTAMP);
         EXPECT_EQ(value.toString(), "2019-12-25 08:05:09");
       }},
      {"tuple",
       [] {
         auto list = std::make_unique<ZenList>(2);
         list->set(0, std::make_unique<ZenInt4>(7));
         list->set(1, std::make_unique<ZenString>("ab"));
         return list;
       },
       [] { return tuple_of({std::make_shared<types::uint32>(7), std::make_shared<types::string>("ab")}); },
       [](const types::Object& value) {
         const auto& tuple = typedAs<types::tuple>(value);
         // A failed ASSERT leaves only this lambda, so the test calling it goes on. It has to be
         // fatal here because get_as throws std::out_of_range for an index past the last item.
         ASSERT_EQ(tuple.size(), 2);
         EXPECT_EQ(tuple.get_as<types::uint32>(0)->value(), 7u);
         EXPECT_EQ(tuple.get_as<types::string>(1)->value(), "ab");
       },
       [](const ZenMsgType& value) {
         EXPECT_EQ(value.getType(), ZEN_TYPE_LIST);
         EXPECT_EQ(value.toString(), "{ 7, ab }");
       }},
      {"array",
       [] {
         auto array = std::make_unique<ZenArray>(2, ZEN_TYPE_INT4);
         array->set(0, std::make_unique<ZenInt4>(1));
         array->set(1, std::make_unique<ZenInt4>(2));
         return array;
       },
       [] {
         auto array = std::make_shared<types::array>(Type::uint32);
         // The u suffix matters: add picks the class by width and signedness, so 1u becomes a
         // types::uint32, while a plain 1 would become an int32, whose tag differs from the
         // array's element type.
         array->add(1u);
         array->add(2u);
         return array;
       },
       [](const types::Object& value) {
         const auto& array = typedAs<types::array>(value);
         EXPECT_EQ(array.element_type(), Type::uint32);
         EXPECT_EQ(array.to_string(), "{ 1, 2 }");
       },
       [](const ZenMsgType& value) {
         EXPECT_EQ(coreAs<ZenArray>(value).getElementType(), ZEN_TYPE_INT4);
         EXPECT_EQ(value.toString(), "{ 1, 2 }");
       }},
      {"binary", [] { return std::make_unique<ZenRaw>(kRawBytes, sizeof(kRawBytes)); },
       [] {
         auto block = std::make_shared<uint8_t[]>(sizeof(kRawBytes));
         std::memcpy(block.get(), kRawBytes, sizeof(kRawBytes));
         return std::make_shared<types::binary>(block, sizeof(kRawBytes));
       },
       [](const types::Object& value) {
         const auto& binary = typedAs<types::binary>(value);
         // The length is settled first, since the memcmp below reads sizeof(kRawBytes) bytes from
         // the decoded block.
         ASSERT_EQ(binary.length(), sizeof(kRawBytes));
         EXPECT_EQ(std::memcmp(binary.data().get() + binary.offset(), kRawBytes, sizeof(kRawBytes)), 0);
       },
       [](const ZenMsgType& value) {
         const auto& raw = coreAs<ZenRaw>(value);
         ASSERT_EQ(raw.getSize(), sizeof(kRawBytes));
         EXPECT_EQ(std::memcmp(raw.getData(), kRawBytes, sizeof(kRawBytes)), 0);
       }},
      {"inet6", [] { return std::make_unique<ZenInet6>(ZenInet(std::string("2001:db8::1"))); },
       [] { return std::make_shared<types::inet6>(boost::asio::ip::make_address_v6("2001:db8::1")); },
       [](const types::Object& value) { EXPECT_EQ(typedAs<types::inet6>(value).address().to_string(), "2001:db8::1"); },
       [](const ZenMsgType& value) {
         // The core library reads an IPv6 body as an address under type code 0.
         EXPECT_EQ(value.getType(), ZEN_TYPE_INET);
         EXPECT_EQ(coreAs<ZenInet>(value).getIPv6String(), "2001:db8::1");
       }},
  };
}

}  // namespace

// Core to typed: the core library writes each value as the only item of a list, then of an array,
// and the typed reader decodes both. A list carries a type code before its item while an array
// states one for its elements, so the item's type is found in two ways.
TEST(ZenBttpInterop, CoreListsAndArraysDecodeWithTheTypedReader) {
  for (const InteropCase& c : interopCases()) {
    // Names the row in the failure messages below. A failed ASSERT in this loop ends the whole
    // test, so the later rows would not run.
    SCOPED_TRACE(c.label);
    std::unique_ptr<ZenMsgType> item = c.core();
    // Read before the move: after list.set the pointer is empty, and the code is still needed for
    // the comparisons and for the array.
    const uint8_t typeCode = item->getType();
    ZenList list(1);
    list.set(0, std::move(item));
    const std::vector<uint8_t> listBytes = taggedBytes(list);
    const auto tuple = std::dynamic_pointer_cast<types::tuple>(typedRead(listBytes));
    ASSERT_NE(tuple, nullptr);
    ASSERT_EQ(tuple->size(), 1);
    // A plain comparison of numbers works because types::Object::Type numbers its kinds as the
    // core library's type codes do, for example 4 for a string.
    EXPECT_EQ(static_cast<uint32_t>(tuple->get(0)->type()), typeCode);
    c.checkTyped(*tuple->get(0));

    // Both libraries write the same bytes for the same values.
    EXPECT_EQ(hexOf(listBytes), hexOf(typedBytes(*tuple_of({c.typed()}))));

    ZenArray array(1, typeCode);
    ASSERT_TRUE(array.set(0, c.core()));
    const auto typedArray = std::dynamic_pointer_cast<types::array>(typedRead(taggedBytes(array)));
    ASSERT_NE(typedArray, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(typedArray->element_type()), typeCode);
    ASSERT_EQ(typedArray->size(), 1);
    c.checkTyped(*typedArray->get(0));
  }
}

// Typed to core: the mirror of the test above, with one typed object shared by the tuple and the
// array, which typed collections allow because they hold shared pointers.
TEST(ZenBttpInterop, TypedTuplesAndArraysDecodeWithTheCoreReader) {
  for (const InteropCase& c : interopCases()) {
    SCOPED_TRACE(c.label);
    const types::object_ptr value = c.typed();
    const auto list = coreRead(typedBytes(*tuple_of({value})));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getType(), ZEN_TYPE_LIST);
    ASSERT_EQ(list->getCount(), 1);
    ASSERT_NE(list->get(0), nullptr);
    c.checkCore(*list->get(0));

    auto typedArray = std::make_shared<types::array>(value->type());
    typedArray->add(value);
    const auto array = coreRead(typedBytes(*typedArray));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->getType(), ZEN_TYPE_ARRAY);
    // The element type is checked apart from the item because they can differ: in the inet6 row
    // the array keeps 11, while the item inside reports ZEN_TYPE_INET.
    EXPECT_EQ(static_cast<Type>(static_cast<const ZenArray&>(*array).getElementType()), value->type());
    ASSERT_EQ(array->getCount(), 1);
    ASSERT_NE(array->get(0), nullptr);
    c.checkCore(*array->get(0));
  }
}

TEST(ZenBttpInterop, BooleansKeepTheirByteInTheCoreLibraryOnly) {
  ZenList list(1);
  list.set(0, std::make_unique<ZenBool>(2));
  const std::vector<uint8_t> bytes = taggedBytes(list);
  // 08 is the list's code, 01 00 its count with the low byte first, 03 the boolean's code and 02
  // the byte as given. types::boolean stores only 0 or 1, so the 2 does not survive decoding
  // there.
  EXPECT_EQ(hexOf(bytes), "08 01 00 03 02");
  const auto tuple = std::dynamic_pointer_cast<types::tuple>(typedRead(bytes));
  EXPECT_TRUE(tuple->get_as<types::boolean>(0)->value());
  // The typed protocol writes true as 1.
  EXPECT_EQ(hexOf(typedBytes(*tuple_of({std::make_shared<types::boolean>(true)}))), "08 01 00 03 01");
}

TEST(ZenBttpInterop, BothReadersEndTextsAtTheirFirstZeroByte) {
  ZenList list(2);
  list.set(0, std::make_unique<ZenText>(std::string_view("a\0b", 3)));
  list.set(1, std::make_unique<ZenString>(std::string_view("c\0d", 3)));
  const std::vector<uint8_t> bytes = taggedBytes(list);
  // The zero and what follows it do go on the wire: 05, the 16-bit length 03 00 and 61 00 62, then
  // 04, the one-byte length 03 and 63 00 64. Only the readers cut the text.
  EXPECT_EQ(hexOf(bytes), "08 02 00 05 03 00 61 00 62 04 03 63 00 64");
  const auto tuple = std::dynamic_pointer_cast<types::tuple>(typedRead(bytes));
  EXPECT_EQ(tuple->get_as<types::big_string>(0)->value(), "a");
  // Getting this item right also shows that the reader stepped over all three bytes of the text
  // before it, not just the one it kept.
  EXPECT_EQ(tuple->get_as<types::string>(1)->value(), "c");
  const auto read = coreRead(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getAs<ZenText>(0)->getText(), "a");
  EXPECT_EQ(read->getAs<ZenString>(1)->toWide(), L"c");
}

// A tuple as such is readable, as the tests above show, so the exception comes from its item,
// which goes out under type code 2.
TEST(ZenBttpInterop, TheCoreLibraryLeavesSixtyFourBitNumbersOut) {
  EXPECT_THROW(coreRead(typedBytes(*tuple_of({std::make_shared<types::uint64>(5)}))), ZenFrameException);
}
