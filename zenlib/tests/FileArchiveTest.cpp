/*
 * Runs an archive over real files in a folder made anew for each test. Most tests first put bytes
 * on disk, either as a small record written through an archive or as raw content, then open the
 * file for reading and check values, position and exceptions. The raw route allows files that no
 * writer would produce, such as a string count larger than the file.
 */
#include "FileArchive.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace {

class FileArchiveTest : public testing::Test {
 protected:
  std::string path(const std::string& name = "archive.bin") const { return (folder.path() / name).string(); }

  void writeRaw(const std::string& content) const {
    testing_support::writeFile(path(), content);
  }

  // A record shaped like a cache entry: a count, a name and a flag.
  void writeRecord() const {
    // The archive is destroyed when this method returns, so the file is complete by the time a
    // test reads it.
    FileArchive archive(path(), "wb");
    archive.writeU32(7).writeString("Dr. Who").writeBool(true);
  }

  testing_support::TemporaryDirectory folder;
};

void readRecord(FileArchive& archive, uint32_t& id, std::string& name, bool& flag) {
  archive.readU32(id).readString(name).readBool(flag);
}

}  // namespace

TEST_F(FileArchiveTest, MissingFileIsNotFound) {
  try {
    FileArchive archive(path("missing.bin"), "rb");
    FAIL() << "opened a missing file";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "File not found");
  }
}

TEST_F(FileArchiveTest, WritesTheSerializerBytesAndReadsThemBack) {
  writeRecord();
  // Four bytes of count, four of string length, seven of text and one flag make 16. The length is
  // given explicitly because the zeros would otherwise end the literal early.
  EXPECT_EQ(testing_support::readFile(path()), std::string("\x07\0\0\0\x07\0\0\0Dr. Who\x01", 16));

  FileArchive archive(path(), "rb");
  uint32_t id = 0;
  std::string name;
  bool flag = false;
  readRecord(archive, id, name, flag);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(name, "Dr. Who");
  EXPECT_TRUE(flag);
  EXPECT_EQ(archive.remainingBytes(), 0u);
  EXPECT_FALSE(archive.isBuffered());
}

TEST_F(FileArchiveTest, TruncatedFileIsRejectedAtEveryLength) {
  writeRecord();
  const std::string whole = testing_support::readFile(path());
  // Covers the lengths 0 to 15: an empty file already fails at the count, and 15 bytes fail only
  // at the final flag.
  for (size_t length = 0; length < whole.size(); ++length) {
    writeRaw(whole.substr(0, length));
    FileArchive archive(path(), "rb");
    uint32_t id = 0;
    std::string name;
    bool flag = false;
    EXPECT_THROW(readRecord(archive, id, name, flag), SerializerException) << "length " << length;
  }
}

TEST_F(FileArchiveTest, StringCountBeyondTheFileIsRejectedBeforeReading) {
  writeRaw(std::string("\xFF\xFF\xFF\xFF", 4) + "abc");
  FileArchive archive(path(), "rb");
  std::string text = "kept";
  EXPECT_THROW(archive.readString(text), SerializerException);
  EXPECT_EQ(text, "kept");
  // Only the four bytes of the count were consumed, so "abc" is still ahead.
  EXPECT_EQ(archive.remainingBytes(), 3u);
}

TEST_F(FileArchiveTest, SkipAndRewindMoveThePosition) {
  writeRaw(std::string("\x01\x02\x03\x04", 4));
  FileArchive archive(path(), "rb");
  uint8_t byte = 0;
  archive.skip(2);
  archive.readUChar(byte);
  EXPECT_EQ(byte, 3);
  archive.rewind();
  archive.readUChar(byte);
  EXPECT_EQ(byte, 1);
  // Skipping from position 1 to beyond the end of four bytes is no error in itself; nothing
  // remains, and the next read throws.
  archive.skip(10);
  EXPECT_EQ(archive.remainingBytes(), 0u);
  EXPECT_THROW(archive.readUChar(byte), SerializerException);
}

TEST_F(FileArchiveTest, WriteRefusedByTheFileIsReported) {
  writeRaw("x");
  // Mode "rb" needs an existing file, hence the raw write before, and gives a stream that refuses
  // writes.
  FileArchive archive(path(), "rb");
  EXPECT_THROW(archive.writeU32(1), SerializerException);
}

TEST_F(FileArchiveTest, ClosedArchiveRefusesEveryOperation) {
  FileArchive archive(path(), "wb");
  EXPECT_EQ(archive.close(), 0);
  // Closing again is harmless and reports success, while the other operations below throw.
  EXPECT_EQ(archive.close(), 0);
  uint8_t byte;
  EXPECT_THROW(archive.writeUChar(1), SerializerException);
  EXPECT_THROW(archive.readUChar(byte), SerializerException);
  EXPECT_THROW(archive.skip(1), SerializerException);
  EXPECT_THROW(archive.rewind(), SerializerException);
}
