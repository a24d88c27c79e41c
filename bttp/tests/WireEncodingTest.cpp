/*
 * Checks the byte form of values in both directions, together with the buffer and the reader that
 * handle it. A value is a tag byte followed by a body, with multi-byte numbers low byte first, and
 * collections nest further values. The helpers encode() and decode() wrap the two directions, and
 * the table from examples() feeds the round-trip, truncation and corruption tests. The buffer
 * keeps separate read and write positions over one block of fixed capacity, so many tests look at
 * where each position stands after an operation was refused.
 */
#include "BttpValues.h"
#include "HexBytes.h"
#include "bttp/read_write_buffer.h"
#include "bttp/wire_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace bttp::types;
using namespace testing_support;
using bytes = std::vector<std::uint8_t>;
using testing_support::hexOf;
namespace ip = boost::asio::ip;

bytes encode(const Object& value) {
  // The extra byte is for the tag, which encoded_size() leaves out. With a buffer of exactly this
  // size, encoded_size() is tested too: if it were too small the write would throw, and if too
  // large the write length would fall short of the capacity.
  bttp::read_write_buffer buffer(value.encoded_size() + 1);
  buffer.write_value(value);
  EXPECT_EQ(buffer.write_length(), buffer.capacity());
  return bytes(buffer.data(), buffer.data() + buffer.capacity());
}

// Decodes from an allocation of exactly the input's size, so that AddressSanitizer sees any read past its end.
object_ptr decode(const bytes& input, std::size_t* consumed = nullptr) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.size()]);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
  bttp::wire_reader reader({exact.get(), input.size()});
  auto value = reader.read_value();
  // Reached only when decoding succeeded; on an exception the caller's count keeps its old value.
  if (consumed) *consumed = reader.position();
  // The copied input is freed on return, so the decoded value must own all it keeps. A view into
  // the input would dangle in the tests that inspect the result.
  return value;
}

std::shared_ptr<binary> binary_of(const bytes& data) {
  // The block is shared with the binary value and so outlives this function.
  auto block = std::make_shared<std::uint8_t[]>(data.size());
  std::memcpy(block.get(), data.data(), data.size());
  return std::make_shared<binary>(block, data.size());
}

// The wire bytes include the leading tag.
struct example {
  object_ptr value;
  bytes wire;
};

// Has at least one value for each tag from 0x00 to 0x16, then empty and nested collections. A new
// tag needs an entry here to be covered by the tests that loop over this table.
std::vector<example> examples() {
  auto numbers = std::make_shared<array>(Object::Type::uint32);
  numbers->add(1u);
  numbers->add(2u);
  auto small = std::make_shared<array>(Object::Type::uint8);
  // The type must be spelled out: a plain 7 would be added as an int32, and the writer refuses an
  // array whose item has another tag than the array's.
  small->add(std::uint8_t{7});
  auto tuples = std::make_shared<array>(Object::Type::tuple);
  tuples->add(tuple_of({std::make_shared<boolean>(true)}));
  return {
      {std::make_shared<inet4>(ip::make_address_v4("192.168.1.20")), {0x00, 0x14, 0x01, 0xa8, 0xc0}},
      {std::make_shared<uint32>(5), {0x01, 0x05, 0x00, 0x00, 0x00}},
      {std::make_shared<uint64>(0x0102030405060708ull), {0x02, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {std::make_shared<boolean>(true), {0x03, 0x01}},
      {std::make_shared<string>("ab"), {0x04, 0x02, 0x61, 0x62}},
      {std::make_shared<big_string>("ab"), {0x05, 0x02, 0x00, 0x61, 0x62}},
      {std::make_shared<date>(25, 12, 2019), {0x06, 0x19, 0x0c, 0xe3, 0x07}},
      {std::make_shared<timestamp>(25, 12, 2019, 8, 5, 9), {0x07, 0x19, 0x0c, 0xe3, 0x07, 0x08, 0x05, 0x09}},
      {tuple_of({std::make_shared<uint32>(5)}), {0x08, 0x01, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00}},
      {numbers, {0x09, 0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}},
      {binary_of({0xaa, 0xbb, 0xcc}), {0x0a, 0x03, 0x00, 0x00, 0x00, 0xaa, 0xbb, 0xcc}},
      {std::make_shared<inet6>(ip::make_address_v6("2001:db8::1")),
       {0x0b, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      {std::make_shared<uint8>(200), {0x0c, 0xc8}},
      {std::make_shared<uint16>(0x1234), {0x0d, 0x34, 0x12}},
      {std::make_shared<int8>(-2), {0x0e, 0xfe}},
      {std::make_shared<int16>(-2), {0x0f, 0xfe, 0xff}},
      {std::make_shared<int32>(-2), {0x10, 0xfe, 0xff, 0xff, 0xff}},
      {std::make_shared<int64>(-2), {0x11, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {std::make_shared<float32>(1.0f), {0x12, 0x00, 0x00, 0x80, 0x3f}},
      {std::make_shared<float64>(1.0), {0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f}},
      {std::make_shared<pair>(std::make_shared<uint8>(7), std::make_shared<boolean>(true)),
       {0x14, 0x0c, 0x07, 0x03, 0x01}},
      {std::make_shared<key>(7, 6), {0x15, 0x07, 0x06, 0x00}},
      {std::make_shared<property>(std::make_shared<key>(0, 1), std::make_shared<key>(1, 3)),
       {0x16, 0x00, 0x01, 0x00, 0x15, 0x01, 0x03, 0x00}},
      {tuple::create(), {0x08, 0x00, 0x00}},
      {std::make_shared<array>(Object::Type::uint32), {0x09, 0x00, 0x00, 0x01}},
      {tuple_of({small}), {0x08, 0x01, 0x00, 0x09, 0x01, 0x00, 0x0c, 0x07}},
      {tuples, {0x09, 0x01, 0x00, 0x08, 0x01, 0x00, 0x03, 0x01}},
  };
}

TEST(WireEncoding, EveryTagByteForByteAndBack) {
  for (const auto& entry : examples()) {
    const std::string text = entry.value->to_string();
    EXPECT_EQ(hexOf(encode(*entry.value)), hexOf(entry.wire)) << text;
    std::size_t consumed = 0;
    const object_ptr read = decode(entry.wire, &consumed);
    EXPECT_EQ(consumed, entry.wire.size()) << text;
    EXPECT_EQ(read->type(), entry.value->type()) << text;
    EXPECT_EQ(read->to_string(), text);
    // Encoding the decoded value again catches losses that the text can hide, since floating-point
    // numbers print with only six significant digits.
    EXPECT_EQ(hexOf(encode(*read)), hexOf(entry.wire)) << text;
  }
}

TEST(WireEncoding, DecodedValuesHoldTheirFields) {
  auto address = std::dynamic_pointer_cast<inet4>(decode({0x00, 0x14, 0x01, 0xa8, 0xc0}));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->address(), ip::make_address_v4("192.168.1.20"));
  auto bytes_read = std::dynamic_pointer_cast<binary>(decode({0x0a, 0x02, 0x00, 0x00, 0x00, 0x01, 0xfe}));
  ASSERT_TRUE(bytes_read);
  ASSERT_EQ(bytes_read->length(), 2u);
  EXPECT_EQ(bytes_read->data()[1], 0xfe);
  // A flag byte of 2 reads as true but is written back as 1, so this input does not survive a
  // round trip byte for byte.
  auto flag = std::dynamic_pointer_cast<boolean>(decode({0x03, 0x02}));
  ASSERT_TRUE(flag);
  EXPECT_TRUE(flag->value());
  EXPECT_EQ(hexOf(encode(*flag)), "03 01");
}

TEST(WireEncoding, StringLengthFields) {
  const bytes longest = encode(string(std::string(255, 'x')));
  // One tag, one length byte and 255 characters.
  ASSERT_EQ(longest.size(), 257u);
  EXPECT_EQ(longest[1], 0xff);
  const bytes big = encode(big_string(std::string(256, 'x')));
  // One tag, two length bytes and 256 characters. The length 0x0100 goes out as 00 01, which shows
  // the byte order.
  ASSERT_EQ(big.size(), 259u);
  EXPECT_EQ(big[1], 0x00);
  EXPECT_EQ(big[2], 0x01);
  EXPECT_EQ(decode(longest)->to_string(), std::string(255, 'x'));
  EXPECT_EQ(decode(big)->to_string(), std::string(256, 'x'));
}

TEST(WireEncoding, TextEndsAtItsFirstZeroByte) {
  bttp::read_write_buffer buffer(15);
  const std::uint8_t input[] = {0x04, 0x03, 0x61, 0x00, 0x62, 0x05, 0x01, 0x00,
                                0x63, 0x05, 0x03, 0x00, 0x64, 0x00, 0x65};
  buffer.write(input, sizeof input);
  EXPECT_EQ(buffer.read_value()->to_string(), "a");
  // The position advances by the declared length and not by that of the shortened text: 1 + 1 + 3
  // = 5, though only one character is kept. Otherwise the next read would take the leftover bytes
  // for a tag.
  EXPECT_EQ(buffer.read_position(), 5u);
  EXPECT_EQ(buffer.read_value()->to_string(), "c");
  EXPECT_EQ(buffer.read_position(), 9u);
  const object_ptr cut = buffer.read_value();
  EXPECT_EQ(cut->type(), Object::Type::big_string);
  EXPECT_EQ(cut->to_string(), "d");
  EXPECT_EQ(buffer.read_position(), 15u);

  // Fields longer than a word are searched a word at a time: a zero in a later word, in the last (partial) one.
  for (const std::size_t zero_at : {12u, 18u}) {
    // The braces make a list of two bytes, the tag and a length of 20; parentheses would give four
    // bytes of value 20. With eight-byte words, index 12 falls in the second word and index 18 in
    // the partial one that covers 16 to 19.
    bytes field{0x04, 20};
    for (std::size_t index = 0; index < 20; ++index)
      field.push_back(index == zero_at ? 0 : static_cast<std::uint8_t>('a' + index));
    std::size_t consumed = 0;
    EXPECT_EQ(decode(field, &consumed)->to_string(), std::string("abcdefghijklmnopqrst", zero_at)) << zero_at;
    EXPECT_EQ(consumed, 22u);
  }
}

// A decoded collection's items live in its frame's memory, which only the reader allocates from: adding to the
// collection afterwards, or copying it, must leave every item whole, and that memory must still go with the last
// value made in it.
TEST(WireDecoding, DecodedCollectionsChangeAndCopyLikeAnyOther) {
  // Counted relative to the start, since other live values in the process may hold arenas of their
  // own.
  const std::size_t before = ZenValueArena::liveArenas();
  {
    const auto numbers = std::dynamic_pointer_cast<array>(decode({0x09, 0x02, 0x00, 0x01, 5, 0, 0, 0, 6, 0, 0, 0}));
    const auto texts = std::dynamic_pointer_cast<tuple>(
        decode(encode(*tuple_of({std::make_shared<string>("a text longer than any kept inline")}))));
    const auto empty = std::dynamic_pointer_cast<tuple>(decode({0x08, 0x00, 0x00}));
    ASSERT_TRUE(numbers && texts && empty);
    // Taken before the additions, so it must still show two items after numbers has grown to
    // three.
    const array copy = *numbers;
    numbers->add(7u);
    texts->reserve(4);
    texts->add(std::make_shared<boolean>(true));
    empty->add(std::uint8_t{9});
    // One arena for each of the three decode() calls, the empty tuple's included. The copy and the
    // added items bring no new ones.
    EXPECT_EQ(ZenValueArena::liveArenas(), before + 3);
    EXPECT_EQ(numbers->to_string(), "{ 5, 6, 7 }");
    EXPECT_EQ(hexOf(encode(*numbers)), "09 03 00 01 05 00 00 00 06 00 00 00 07 00 00 00");
    EXPECT_EQ(copy.to_string(), "{ 5, 6 }");
    EXPECT_EQ(texts->to_string(), "{ a text longer than any kept inline, 1 }");
    EXPECT_EQ(empty->to_string(), "{ 9 }");
  }
  // The values went out of scope at the closing brace above, and their arenas must have gone with
  // them.
  EXPECT_EQ(ZenValueArena::liveArenas(), before);
}

TEST(WireEncoding, FrameExamples) {
  // A call of method 3 whose root is a list holding true.
  auto root = tuple_of({std::make_shared<boolean>(true)});
  // Seven bytes go on top of the root's body: four for the length, two more head bytes and the
  // root's tag. The length field does not count itself, so it is the body plus 3. Here the body
  // takes 2 + 1 + 1 = 4 bytes, which gives a length of 7 in a frame of 11.
  bttp::read_write_buffer call(root->encoded_size() + 7);
  const std::uint32_t call_length = static_cast<std::uint32_t>(root->encoded_size() + 3);
  // Only the low byte of the length is filled in, which is enough while the frame stays below 256
  // bytes.
  const std::uint8_t call_head[] = {static_cast<std::uint8_t>(call_length), 0, 0, 0, 0x00, 0x03};
  call.write(call_head, sizeof call_head);
  call.write_value(*root);
  EXPECT_EQ(hexOf({call.data(), call.capacity()}), "07 00 00 00 00 03 08 01 00 03 01");

  // A stun message "syn" with the parameters (5), in the property-list form.
  auto properties = std::make_shared<array>(Object::Type::property);
  properties->add(std::make_shared<property>(std::make_shared<key>(0, 1), std::make_shared<key>(1, 3)));
  properties->add(std::make_shared<property>(std::make_shared<key>(0, 3), std::make_shared<key>(7, 6)));
  properties->add(std::make_shared<property>(std::make_shared<key>(0, 4), tuple_of({std::make_shared<uint32>(5)})));
  // This head is one byte shorter than the call's. The properties take 7, 7 and 11 bytes after the
  // array's 3, so the body is 28 and the length 28 + 2 = 30, or 0x1e.
  bttp::read_write_buffer stun(properties->encoded_size() + 6);
  const std::uint32_t stun_length = static_cast<std::uint32_t>(properties->encoded_size() + 2);
  const std::uint8_t stun_head[] = {static_cast<std::uint8_t>(stun_length), 0, 0, 0, 0x80};
  stun.write(stun_head, sizeof stun_head);
  stun.write_value(*properties);
  const std::string expected =
      "1e 00 00 00 80 09 03 00 16 00 01 00 15 01 03 00 00 03 00 15 07 06 00 00 04 00 08 01 00 01 05 00 00 00";
  EXPECT_EQ(hexOf({stun.data(), stun.capacity()}), expected);

  // Moves to an absolute position past the four length bytes and the 0x80, so that reading starts
  // at the array's tag.
  stun.seek_read(5, false);
  const auto read = std::dynamic_pointer_cast<array>(stun.read_value());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->element_type(), Object::Type::property);
  EXPECT_EQ(read->to_string(),
            "{ property.message-type : messagetype.stun, property.method : qz-stun.syn, property.parameters : { 5 } }");
}

TEST(ReadWriteBuffer, OverflowKeepsWhatWasWritten) {
  bttp::read_write_buffer buffer(4);
  try {
    // A failed write_value() does not take back what it has written, so a caller who wants to go
    // on with the buffer has to seek back over the stray tag.
    buffer.write_value(uint32(5));
    ADD_FAILURE();
  } catch (const std::overflow_error& error) {
    EXPECT_STREQ(error.what(), "bttp write buffer overflow");
  }
  EXPECT_EQ(buffer.write_length(), 1u);  // the tag fitted, the body did not
  EXPECT_EQ(buffer.data()[0], 0x01);
  // Three bytes are left, so the four-byte body is refused whole and not written in part. The
  // two-byte body below then fits and leaves one byte, too few for the raw write that follows.
  EXPECT_THROW(buffer.write_body(uint32(5)), std::overflow_error);
  EXPECT_EQ(buffer.write_length(), 1u);
  buffer.write_body(uint16(5));
  EXPECT_EQ(buffer.write_length(), 3u);
  const std::uint8_t two[] = {1, 2};
  EXPECT_THROW(buffer.write(two, 2), std::overflow_error);
  EXPECT_EQ(buffer.write_length(), 3u);
}

TEST(ReadWriteBuffer, UnderflowReadsNothing) {
  bttp::read_write_buffer buffer(2);
  const std::uint8_t input[] = {0x08, 0x00};
  buffer.write(input, sizeof input);
  try {
    buffer.read_value();  // the tuple's 16-bit count finds one byte left
    ADD_FAILURE();
  } catch (const std::underflow_error& error) {
    EXPECT_STREQ(error.what(), "bttp read buffer underflow");
  }
  // Unlike a failed write, a failed read returns to the value's tag, so the same value can be read
  // again from its start.
  EXPECT_EQ(buffer.read_position(), 0u);
  std::uint8_t out[3] = {};
  EXPECT_THROW(buffer.read(out, 3), std::underflow_error);
  EXPECT_EQ(buffer.read_position(), 0u);
  buffer.read(out, 2);
  EXPECT_EQ(buffer.read_position(), 2u);
}

TEST(ReadWriteBuffer, ReadsRunToTheCapacityOverUnwrittenZeroes) {
  bttp::read_write_buffer buffer(5);
  const std::uint8_t tag = 0x01;
  buffer.write(&tag, 1);
  // Reads are bounded by the capacity and not by the write position. Only the tag was written, so
  // the four body bytes are the zeroes the buffer started with.
  EXPECT_EQ(buffer.read_value()->to_string(), "0");
}

TEST(ReadWriteBuffer, SeeksStayBelowTheCapacity) {
  bttp::read_write_buffer buffer(10);
  // A seek may go to 0 up to capacity - 1. The position just past the end can be reached by
  // reading or writing up to it, but not by seeking.
  EXPECT_THROW(buffer.seek_read(10, false), std::underflow_error);
  EXPECT_THROW(buffer.seek_write(10, false), std::overflow_error);
  EXPECT_THROW(buffer.seek_read(-1, false), std::underflow_error);
  buffer.seek_read(9, false);
  buffer.seek_write(9, false);
  EXPECT_EQ(buffer.read_position(), 9u);
  EXPECT_EQ(buffer.write_length(), 9u);
  // With true as second argument the offset counts from the current position: 9 + 1 = 10 is out of
  // range, and the position stays at 9.
  EXPECT_THROW(buffer.seek_read(1, true), std::underflow_error);
  EXPECT_THROW(buffer.seek_write(1, true), std::overflow_error);
  EXPECT_EQ(buffer.read_position(), 9u);
  // Each position moves by itself: reading goes back from 9 to 5, writing from 9 to 0.
  buffer.seek_read(-4, true);
  buffer.seek_write(-9, true);
  EXPECT_EQ(buffer.read_position(), 5u);
  EXPECT_EQ(buffer.write_length(), 0u);
  EXPECT_THROW(buffer.seek_write(-1, true), std::overflow_error);
  // Adding this offset to position 5 would overflow a signed 64-bit number, so the check must
  // refuse it without letting the sum wrap into a negative or valid position.
  EXPECT_THROW(buffer.seek_read(std::numeric_limits<std::int64_t>::max(), true), std::underflow_error);
  EXPECT_EQ(buffer.read_position(), 5u);

  // Without capacity there is no valid position at all, so even a seek to 0 is refused.
  bttp::read_write_buffer empty(0);
  EXPECT_THROW(empty.seek_read(0, false), std::underflow_error);
}

// A refused seek must not leave a position past the capacity, where later reads and writes would leave the block.
TEST(ReadWriteBuffer, RefusedSeeksLeaveThePositionsWhereTheyWere) {
  bttp::read_write_buffer buffer(4);
  buffer.seek_read(1, false);
  buffer.seek_write(2, false);
  // The first offset is the capacity itself, the smallest one that must be refused.
  for (const std::int64_t offset : {std::int64_t{4}, std::int64_t{100}, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_THROW(buffer.seek_read(offset, false), std::underflow_error) << offset;
    EXPECT_THROW(buffer.seek_write(offset, false), std::overflow_error) << offset;
    EXPECT_EQ(buffer.read_position(), 1u) << offset;
    EXPECT_EQ(buffer.write_length(), 2u) << offset;
  }
  std::uint8_t bytes[3] = {};
  // Both calls ask for one byte more than is left: three remain from read position 1 and two from
  // write position 2. The read also asks for more than the local array holds, so this relies on
  // the length being refused before anything is copied.
  EXPECT_THROW(buffer.read(bytes, 4), std::underflow_error);
  EXPECT_THROW(buffer.write(bytes, 3), std::overflow_error);
  buffer.read(bytes, 3);
  buffer.write(bytes, 2);
  // Reading and writing may use up the block completely, which puts both positions at the
  // capacity.
  EXPECT_EQ(buffer.read_position(), 4u);
  EXPECT_EQ(buffer.write_length(), 4u);
}

TEST(ReadWriteBuffer, ReadsValuesInSequence) {
  bttp::read_write_buffer buffer(64);
  buffer.write_value(string("first"));
  buffer.write_value(*tuple_of({std::make_shared<int16>(-3)}));
  buffer.write_value(date(1, 3, 2020));
  EXPECT_EQ(buffer.read_value()->to_string(), "first");
  EXPECT_EQ(buffer.read_value()->to_string(), "{ -3 }");
  // Steps over the date's tag, because read_body() is told the type and expects to start at the
  // body.
  buffer.skip_read(1);
  EXPECT_EQ(buffer.read_body(Object::Type::date)->to_string(), "2020-Mar-01");
  // The string takes 1 + 1 + 5 = 7 bytes, the tuple 1 + 2 + 1 + 2 = 6 and the date 1 + 4 = 5,
  // which makes 18.
  EXPECT_EQ(buffer.read_position(), 18u);
}

TEST(WireEncoding, WriterRefusesValuesItCannotEncodeFaithfully) {
  class stranger : public Object {
   public:
    // Tag 23 is 0x17, the first one after the highest the format knows, 0x16.
    stranger() : Object(Type(23)) {}
    std::uint64_t encoded_size() const override { return 0; }
    std::string to_string() const override { return "?"; }
  };
  bttp::read_write_buffer buffer(64);
  EXPECT_THROW(buffer.write_body(stranger()), bttp::BadType);
  // A class whose tag is not its own.
  EXPECT_THROW(buffer.write_body(integer<std::int32_t, Object::Type::uint32>(1)), bttp::BadType);
  // An array item without the array's element tag would be read back with another layout.
  array mixed(Object::Type::uint32);
  // add() accepts the foreign item and the mismatch comes out only on writing. Unchecked, the
  // reader would take a one-byte body for a four-byte one and lose its place in all that follows.
  mixed.add(std::make_shared<uint8>(1));
  try {
    buffer.write_body(mixed);
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Bad Argument Type");
  }
}

TEST(WireDecoding, RefusesUnknownTags) {
  // The unknown tag stands in turn at the top level (twice), inside a tuple, as the element tag of
  // a non-empty array and in the second half of a pair.
  const bytes cases[] = {
      {0x17}, {0xff}, {0x08, 0x01, 0x00, 0x17, 0x00}, {0x09, 0x01, 0x00, 0x17, 0x00}, {0x14, 0x03, 0x01, 0x20, 0x00},
  };
  for (const auto& input : cases) {
    try {
      decode(input);
      ADD_FAILURE() << hexOf(input);
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Bad Argument Type") << hexOf(input);
    }
  }
  bttp::read_write_buffer buffer(4);
  EXPECT_THROW(buffer.read_body(Object::Type(23)), bttp::BadType);
  // An empty array of an unknown element tag has nothing to misread and is kept as sent.
  auto empty = std::dynamic_pointer_cast<array>(decode({0x09, 0x00, 0x00, 0x30}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(hexOf(encode(*empty)), "09 00 00 30");
}

TEST(WireDecoding, InvalidDatesRaiseTheCalendarErrors) {
  // The fourth input is 31 December 9999 (0x270f) with an hour of 24, so only the carry pushes it
  // out of range. The last one has its date inside a tuple and shows that the calendar's error
  // comes out of a nested value unchanged.
  const struct {
    bytes input;
    const char* text;
  } cases[] = {
      {{0x06, 0x1d, 0x02, 0xdf, 0x07}, "Day of month is not valid for year"},
      {{0x06, 0x01, 0x0d, 0xe3, 0x07}, "Month number is out of range 1..12"},
      {{0x07, 0x00, 0x01, 0xe3, 0x07, 0x00, 0x00, 0x00}, "Day of month value is out of range 1..31"},
      {{0x07, 0x1f, 0x0c, 0x0f, 0x27, 0x18, 0x00, 0x00}, "Year is out of valid range: 1400..9999"},
      {{0x08, 0x01, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00}, "Year is out of valid range: 1400..9999"},
  };
  for (const auto& entry : cases) {
    try {
      decode(entry.input);
      ADD_FAILURE() << hexOf(entry.input);
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), entry.text) << hexOf(entry.input);
    }
  }
  // Hours past their range carry into the next day.
  EXPECT_EQ(decode({0x07, 0x01, 0x01, 0xdf, 0x07, 0x18, 0x00, 0x00})->to_string(), "2015-Jan-02 00:00:00");
}

TEST(WireDecoding, EveryTruncationUnderflows) {
  for (const auto& entry : examples()) {
    // Runs from no bytes at all to one byte short of the whole. Only underflow is accepted, so a
    // date cut short has to report its missing bytes before its calendar check can complain.
    for (std::size_t length = 0; length < entry.wire.size(); ++length) {
      const bytes cut(entry.wire.begin(), entry.wire.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_THROW(decode(cut), std::underflow_error) << hexOf(cut);
    }
  }
}

// The frame reader reads its head fields through these from another source file; an optimised build once failed
// to link there, as their definitions lived in the header while the template they call lives in wire_reader.cpp.
TEST(WireDecoding, HeadFieldsReadLittleEndianAndUnderflowAtTheEnd) {
  const bytes input{0x80, 0x1e, 0x00, 0x00, 0x01, 0x02};
  bttp::wire_reader reader(input);
  EXPECT_EQ(reader.read_u8(), 0x80);
  // The four bytes after the first are 1e 00 00 01, lowest first, which gives 0x0100001e.
  EXPECT_EQ(reader.read_u32(), 0x0100001eu);
  EXPECT_EQ(reader.remaining(), 1u);
  EXPECT_THROW(reader.read_u32(), std::underflow_error);
  // A refused read does not use up the bytes that were there, so the last one can still be read on
  // its own.
  EXPECT_EQ(reader.position(), 5u);
  EXPECT_EQ(reader.read_u8(), 0x02);
  EXPECT_THROW(reader.read_u8(), std::underflow_error);
}

TEST(WireDecoding, CountsAndLengthsBeyondTheInputUnderflowBeforeAllocating) {
  const bytes cases[] = {
      {0x08, 0xff, 0xff, 0x03, 0x01},                          // 65535 tuple items, one present
      {0x09, 0xff, 0xff, 0x0b, 0x00, 0x00},                    // 65535 addresses of 16 bytes
      {0x09, 0xff, 0xff, 0x16, 0x00, 0x01, 0x00, 0x03, 0x01},  // 65535 properties
      {0x0a, 0xff, 0xff, 0xff, 0xff, 0x01, 0x02},              // a 4 GiB binary
      {0x05, 0xff, 0xff, 0x61},                                // a 64 KiB big string
      {0x04, 0xff, 0x61},                                      // a 255-byte string
  };
  // The 65535 addresses alone would need 1,048,560 bytes where two are present. Each input must
  // fail as an underflow, the same error a cut-off message gives, and not as a failed allocation.
  for (const auto& input : cases) EXPECT_THROW(decode(input), std::underflow_error) << hexOf(input);
}

// `levels` times the opening of a level, a boolean, then the closing of every level.
bytes nested(std::size_t levels, const bytes& opening, const bytes& closing) {
  bytes input;
  for (std::size_t index = 0; index < levels; ++index) input.insert(input.end(), opening.begin(), opening.end());
  input.insert(input.end(), {0x03, 0x01});
  // Only pairs need a closing: the nested value is their first half, so the second half of every
  // level follows after the innermost value. The other kinds nest in their last item and end with
  // it.
  for (std::size_t index = 0; index < levels; ++index) input.insert(input.end(), closing.begin(), closing.end());
  return input;
}

TEST(WireDecoding, NestingIsCapped) {
  const struct {
    const char* kind;
    bytes opening;
    bytes closing;
    // Each opening of the last kind starts an array and a tuple inside it, so it uses up two
    // levels of depth and reaches the cap in half as many repeats.
    std::size_t depth_per_level;
  } kinds[] = {
      {"tuples", {0x08, 0x01, 0x00}, {}, 1},
      {"pairs", {0x14}, {0x03, 0x00}, 1},
      {"properties", {0x16, 0x00, 0x04, 0x00}, {}, 1},
      {"arrays of tuples", {0x09, 0x01, 0x00, 0x08, 0x01, 0x00}, {}, 2},
  };
  for (const auto& kind : kinds) {
    // Exactly max_depth containers around a boolean are still accepted; one more repeat must fail.
    const std::size_t levels = bttp::wire_reader::max_depth / kind.depth_per_level;
    EXPECT_NO_THROW(decode(nested(levels, kind.opening, kind.closing))) << kind.kind;
    try {
      decode(nested(levels + 1, kind.opening, kind.closing));
      ADD_FAILURE() << kind.kind;
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "Bad message format") << kind.kind;
    }
  }
  // Far deeper than the stack could take without the cap.
  EXPECT_THROW(decode(nested(1000000, {0x08, 0x01, 0x00}, {})), std::logic_error);
}

TEST(WireDecoding, CorruptedExamplesFailCleanly) {
  // The values include the tags of tuple, array and property, the first unknown tag 0x17 and large
  // numbers, so a changed byte can open a container, break a tag or inflate a count or length.
  const std::uint8_t replacements[] = {0x00, 0x01, 0x08, 0x09, 0x16, 0x17, 0x7f, 0xff};
  for (const auto& entry : examples()) {
    for (std::size_t position = 0; position < entry.wire.size(); ++position) {
      for (const std::uint8_t replacement : replacements) {
        // Starts again from the intact bytes, so that a single position differs in each run.
        bytes input = entry.wire;
        input[position] = replacement;
        try {
          // Success is no failure here, since some changes leave valid input: 03 01 turned into 03
          // 00 is simply false. The test fails only if something other than a std::exception is
          // thrown or the process is stopped, for example by AddressSanitizer, which sees the
          // exact bounds that decode() sets up.
          decode(input);
        } catch (const std::exception&) {
          // Any of the decoder's errors will do; what matters is that nothing reads past the input.
        }
      }
    }
  }
}

}  // namespace
