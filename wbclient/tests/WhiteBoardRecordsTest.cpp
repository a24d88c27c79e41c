/*
 * Pins the byte layout of the small drawing records and of the length-prefixed byte buffer by
 * writing them to memory, comparing the hex text and reading them back. Fields are little-endian,
 * and some records travel in another order than their members have in memory. The rest concerns
 * failure and ownership: a record cut short leaves its target untouched, an impossible buffer
 * length empties it, and copies own their bytes while views borrow them.
 */
#include "CByteBuffer.h"
#include "HexBytes.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardRecords.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

using testing_support::hexBytes;
using testing_support::hexOf;

TEST(WhiteBoardRecordsTest, PointsAndSizesAddAndSubtractMemberByMember) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((WbPoint{1, 2} + WbPoint{10, 20}), (WbPoint{11, 22}));
  EXPECT_EQ((WbPoint{1, 2} - WbPoint{10, 20}), (WbPoint{-9, -18}));
  EXPECT_EQ((WbSize{5, 6} - WbSize{1, 1}), (WbSize{4, 5}));
  EXPECT_EQ(hexOf(wb_test::writtenBy([](Serializer& s) { WbPoint{-1, 2}.write(s); })), "ff ff ff ff 02 00 00 00");
}

TEST(WhiteBoardRecordsTest, PenWritesItsColourBeforeItsWidth) {
  const WbPen pen{0, 2, 0, 255};
  const std::vector<uint8_t> bytes = wb_test::writtenBy([&](Serializer& s) { pen.write(s); });
  // Members 0, 2, 0, 255 travel as 0, 255, 2, 0. The two sides of the exchange must agree on this
  // order, which plain member order would break.
  EXPECT_EQ(hexOf(bytes), "00 00 00 00 ff 00 00 00 02 00 00 00 00 00 00 00");
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  WbPen read;
  read.read(archive);
  EXPECT_EQ(read, pen);
}

TEST(WhiteBoardRecordsTest, BrushWritesItsStyleLast) {
  const WbBrush brush{1, 0x00FF0000, 5};
  const std::vector<uint8_t> bytes = wb_test::writtenBy([&](Serializer& s) { brush.write(s); });
  // The first member, 1, comes last; 0x00FF0000 goes out as 00 00 ff 00.
  EXPECT_EQ(hexOf(bytes), "00 00 ff 00 05 00 00 00 01 00 00 00");
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  WbBrush read;
  read.read(archive);
  EXPECT_EQ(read, brush);
}

TEST(WhiteBoardRecordsTest, FontTravelsWithoutItsFaceName) {
  WbFont font;
  font.height = -12;
  font.weight = 700;
  font.italic = 1;
  font.pitchAndFamily = 0x22;
  std::strcpy(font.faceName, "Sans");
  const std::vector<uint8_t> bytes = wb_test::writtenBy([&](Serializer& s) { font.write(s); });
  ASSERT_EQ(bytes.size(), 28u);
  // Five 32-bit fields and eight single bytes make 28. Height -12 is f4 ff ff ff in two's
  // complement, weight 700 is 0x2bc and so bc 02 00 00, and the final byte is 22.
  EXPECT_EQ(hexOf(bytes), "f4 ff ff ff 00 00 00 00 00 00 00 00 00 00 00 00 bc 02 00 00 01 00 00 00 00 00 00 22");

  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  WbFont read;
  std::strcpy(read.faceName, "Kept");
  read.read(archive);
  EXPECT_STREQ(read.faceName, "Kept");
  // Restores the name that did not travel, so that the comparison can succeed on the fields that
  // did.
  std::strcpy(read.faceName, "Sans");
  EXPECT_EQ(read, font);
}

TEST(WhiteBoardRecordsTest, ShortRecordLeavesTheValueAsItWas) {
  // Ten of the 16 bytes: two whole fields and half of the third. The 1 and 2 that could be read
  // must not show up in the pen after the exception.
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(hexBytes("01 00 00 00 02 00 00 00 03 00"));
  WbPen pen{7, 7, 7, 7};
  EXPECT_THROW(pen.read(archive), SerializerException);
  EXPECT_EQ(pen, (WbPen{7, 7, 7, 7}));
}

TEST(CByteBufferTest, ViewsBorrowAndCopiesOwn) {
  const uint8_t bytes[] = {1, 2, 3};
  CByteBuffer view(bytes, 3);
  EXPECT_FALSE(view.isOwned());
  // The same address proves that nothing was copied, so the array has to outlive the view.
  EXPECT_EQ(view.getData(), bytes);

  CByteBuffer copy(view);
  EXPECT_TRUE(copy.isOwned());
  EXPECT_NE(copy.getData(), bytes);
  EXPECT_EQ(std::memcmp(copy.getData(), bytes, 3), 0);

  CByteBuffer assigned;
  // Assigning from a view copies as well: the target owns its bytes although the source does not.
  assigned = view;
  EXPECT_TRUE(assigned.isOwned());
  EXPECT_EQ(assigned.getLength(), 3u);

  assigned.clear();
  EXPECT_EQ(assigned.getLength(), 0u);
  EXPECT_EQ(assigned.getData(), nullptr);
}

TEST(CByteBufferTest, WritesItsLengthThenItsBytes) {
  const uint8_t bytes[] = {0xAA, 0xBB};
  const CByteBuffer buffer(bytes, 2);
  const std::vector<uint8_t> written = wb_test::writtenBy([&](Serializer& s) { buffer.write(s); });
  EXPECT_EQ(hexOf(written), "02 00 00 00 aa bb");
  EXPECT_EQ(hexOf(wb_test::writtenBy([](Serializer& s) { CByteBuffer().write(s); })), "00 00 00 00");

  MessageMemoryArchive archive = MessageMemoryArchive::forReading(written);
  CByteBuffer read;
  read.read(archive);
  EXPECT_TRUE(read.isOwned());
  ASSERT_EQ(read.getLength(), 2u);
  EXPECT_EQ(read.getData()[1], 0xBB);
}

// A medium that cannot tell how many bytes remain.
class StreamSerializer : public Serializer {
 public:
  explicit StreamSerializer(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  void writeBytes(const void*, size_t) override {}
  void readBytes(void* buffer, size_t count) override {
    // Comparing with what is left, not adding count to position, avoids overflow for huge counts;
    // position never passes the size, so the subtraction cannot wrap.
    if (count > bytes.size() - position) throw SerializerException("end of stream");
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
  }
  void skip(size_t) override {}
  void rewind() override { position = 0; }

 private:
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// Such lengths would ask for gigabytes: they are refused from the bytes at hand, and the buffer ends empty.
TEST(CByteBufferTest, OversizedLengthIsRefusedBeforeAllocating) {
  // Starts with one byte, so that the length of 0 after the failure shows that the old content was
  // dropped.
  const uint8_t kept[] = {9};
  CByteBuffer inMemory(kept, 1);
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(hexBytes("ff ff ff ff 01 02 03"));
  EXPECT_THROW(inMemory.read(archive), SerializerException);
  EXPECT_EQ(inMemory.getLength(), 0u);
  // The four length bytes have been consumed, none of the three behind them.
  EXPECT_EQ(archive.getPosition(), 4u);

  CByteBuffer fromStream;
  StreamSerializer stream(hexBytes("ff ff ff ff 01 02 03"));
  EXPECT_THROW(fromStream.read(stream), SerializerException);
  EXPECT_EQ(fromStream.getLength(), 0u);
}

}  // namespace
