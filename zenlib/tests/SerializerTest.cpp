/*
 * Checks the byte format and the string limits of the serializer's base class through a medium
 * held in memory. The medium supplies raw reads and writes, and the base class builds the typed
 * operations on them. Tests compare the medium's bytes with expected ones, or fill it with chosen
 * bytes and read them back. The recorded read sizes show how far a read got before it was refused,
 * and hiding the remaining size leads to the limit for streams.
 */
#include "Serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An in-memory medium that records the size of every read; it can hide how many bytes remain, as a stream does.
class MemorySerializer : public Serializer {
 public:
  explicit MemorySerializer(Bytes content = {}, bool tellsRemaining = true)
      : bytes(std::move(content)), tellsRemaining(tellsRemaining) {}

  // Writes go to the end whatever the read position is, so a test can write and then read from the
  // start without a rewind.
  void writeBytes(const void* data, size_t count) override {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + count);
  }
  void readBytes(void* buffer, size_t count) override {
    // Recorded before the check, so that a refused read shows up in the list too.
    readSizes.push_back(count);
    // Throwing before the copy leaves both the buffer and the position untouched.
    if (count > bytes.size() - position) throw SerializerException("end of medium");
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
  }
  void skip(size_t count) override { position += count; }
  void rewind() override { position = 0; }
  std::optional<uint64_t> remainingBytes() const override {
    if (!tellsRemaining) return std::nullopt;
    return bytes.size() - position;
  }

  Bytes bytes;
  size_t position = 0;
  bool tellsRemaining;
  std::vector<size_t> readSizes;
};

// The count is written apart from the text so that the two can disagree, as in a damaged file.
Bytes withCount(uint32_t count, const std::string& text) {
  MemorySerializer serializer;
  serializer.writeU32(count).writeBytes(text.data(), text.size());
  return serializer.bytes;
}

}  // namespace

TEST(Serializer, WritesLittleEndianWithoutPadding) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*write)(Serializer&);
    Bytes expected;
  };
  // The expected bytes run from the lowest to the highest: -2 as 32 bits is 0xFFFFFFFE and starts
  // with FE, and 1.0f is 0x3F800000 and ends with 3F. The chained case takes three bytes, so no
  // padding follows the 16-bit value.
  const Case cases[] = {
      {"uchar", [](Serializer& s) { s.writeUChar(0xAB); }, {0xAB}},
      {"char", [](Serializer& s) { s.writeChar(-2); }, {0xFE}},
      {"bool true", [](Serializer& s) { s.writeBool(true); }, {0x01}},
      {"bool false", [](Serializer& s) { s.writeBool(false); }, {0x00}},
      {"u16", [](Serializer& s) { s.writeU16(0x1234); }, {0x34, 0x12}},
      {"u32", [](Serializer& s) { s.writeU32(1); }, {0x01, 0x00, 0x00, 0x00}},
      {"i32", [](Serializer& s) { s.writeI32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"u64", [](Serializer& s) { s.writeU64(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"float", [](Serializer& s) { s.writeFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"empty string", [](Serializer& s) { s.writeString(""); }, {0, 0, 0, 0}},
      {"string", [](Serializer& s) { s.writeString("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
      {"chained", [](Serializer& s) { s.writeU16(1).writeUChar(2); }, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    MemorySerializer serializer;
    c.write(serializer);
    EXPECT_EQ(serializer.bytes, c.expected) << c.name;
  }
}

TEST(Serializer, ReadsBackWhatItWrote) {
  MemorySerializer serializer;
  serializer.writeUChar(200).writeChar('x').writeBool(true).writeU16(65535).writeU32(0xDEADBEEF).writeI32(INT32_MIN);
  // The explicit length 3 keeps the zero byte inside the string, which must come back as content
  // and not as an end.
  serializer.writeU64(UINT64_MAX - 1).writeFloat(-0.5f).writeString(std::string("a\0b", 3));

  uint8_t uchar;
  char character;
  bool flag;
  uint16_t u16;
  uint32_t u32;
  int32_t i32;
  uint64_t u64;
  float real;
  // The old text shows that reading replaces the string instead of appending to it.
  std::string text = "stale";
  // The medium stores no type tags, so the reads must follow the order of the writes exactly.
  serializer.readUChar(uchar).readChar(character).readBool(flag).readU16(u16).readU32(u32).readI32(i32);
  serializer.readU64(u64).readFloat(real).readString(text);

  EXPECT_EQ(uchar, 200);
  EXPECT_EQ(character, 'x');
  EXPECT_TRUE(flag);
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(u32, 0xDEADBEEF);
  EXPECT_EQ(i32, INT32_MIN);
  EXPECT_EQ(u64, UINT64_MAX - 1);
  EXPECT_EQ(real, -0.5f);
  EXPECT_EQ(text, std::string("a\0b", 3));
  EXPECT_EQ(serializer.remainingBytes(), 0u);
}

TEST(Serializer, AnyNonZeroByteReadsAsTrue) {
  MemorySerializer serializer({0x00, 0x02, 0xFF});
  bool values[3];
  serializer.readBool(values[0]).readBool(values[1]).readBool(values[2]);
  EXPECT_FALSE(values[0]);
  EXPECT_TRUE(values[1]);
  EXPECT_TRUE(values[2]);
}

TEST(Serializer, ReadsLongStringsInPiecesOf256) {
  const std::string text(600, 'q');
  MemorySerializer serializer(withCount(600, text));
  std::string read;
  serializer.readString(read);
  EXPECT_EQ(read, text);
  // Four bytes for the count, then two full pieces make 512 of the 600 characters and leave 88.
  EXPECT_EQ(serializer.readSizes, (std::vector<size_t>{4, 256, 256, 88}));
}

TEST(Serializer, RefusesStringLongerThanWhatRemains) {
  // The count is checked before anything is reserved or read: only the count's four bytes are consumed.
  MemorySerializer serializer(withCount(11, "ten bytes!"));
  std::string text = "kept";
  EXPECT_THROW(serializer.readString(text), SerializerException);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(serializer.readSizes, (std::vector<size_t>{4}));

  // Exactly as many bytes as the count asks for is the largest case allowed; one more was refused
  // above.
  MemorySerializer exact(withCount(10, "ten bytes!"));
  exact.readString(text);
  EXPECT_EQ(text, "ten bytes!");
}

TEST(Serializer, BoundsStringsOfMediaThatCannotTellWhatRemains) {
  // With the remaining size hidden, the count cannot be compared with the medium, so only the
  // fixed maximum can stop this one before memory is reserved.
  MemorySerializer huge(withCount(UINT32_MAX, "x"), false);
  std::string text = "kept";
  EXPECT_THROW(huge.readString(text), SerializerException);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(huge.readSizes, (std::vector<size_t>{4}));

  // One above the maximum pins the limit itself, where the case before lies far beyond it.
  MemorySerializer overMaximum(withCount(Serializer::kMaxStringLength + 1, "x"), false);
  EXPECT_THROW(overMaximum.readString(text), SerializerException);
  EXPECT_EQ(overMaximum.readSizes, (std::vector<size_t>{4}));

  // Within the maximum the count is believed, and a medium that ends early still fails the read as a whole.
  MemorySerializer shortOne(withCount(300, std::string(290, 'y')), false);
  EXPECT_THROW(shortOne.readString(text), SerializerException);
  // Read in pieces of 256, the first succeeds and the second wants 44 bytes where 34 are left. The
  // text is unchanged all the same, so pieces must not go straight into the caller's string.
  EXPECT_EQ(text, "kept");
}

TEST(Serializer, FailedReadLeavesDestinationUnchanged) {
  MemorySerializer serializer({0x01, 0x02, 0x03});
  uint32_t value = 77;
  // Three bytes cannot fill a 32-bit value, and no partial result may reach the variable.
  EXPECT_THROW(serializer.readU32(value), SerializerException);
  EXPECT_EQ(value, 77u);
}

TEST(Serializer, DefaultCloseRewinds) {
  MemorySerializer serializer({1, 2});
  uint8_t byte;
  serializer.readUChar(byte);
  // The medium does not override close, so this runs the base class's version, which takes the
  // position from 1 back to 0.
  EXPECT_EQ(serializer.close(), 0);
  EXPECT_EQ(serializer.position, 0u);
  EXPECT_FALSE(serializer.isBuffered());
}
