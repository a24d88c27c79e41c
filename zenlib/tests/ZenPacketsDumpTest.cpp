/*
 * Drives a packet dump against a real file in a temporary directory and reads the raw bytes back.
 * It covers the record layout, the writes that are refused, and an open that fails, with the
 * captured log showing what was reported.
 */
#include "ZenPacketsDump.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using testing_support::LogCapture;

namespace {

class ZenPacketsDumpTest : public testing::Test {
 protected:
  std::string path() const { return (folder.path() / "packets.dump").string(); }

  testing_support::TemporaryDirectory folder;
  LogCapture log;
};

}  // namespace

TEST_F(ZenPacketsDumpTest, AppendsOneRecordPerPacket) {
  ZenPacketsDump dump;
  EXPECT_FALSE(dump.isOpen());
  ASSERT_TRUE(dump.open(path()));
  EXPECT_TRUE(dump.isOpen());

  EXPECT_EQ(dump.write("abc", 3), 3);
  const std::string big(300, 'z');
  EXPECT_EQ(dump.write(big.data(), 300), 300);
  EXPECT_TRUE(dump.close());
  EXPECT_FALSE(dump.isOpen());

  // A record is a four-byte length, low byte first, then the payload: 3 gives 03 00 00 00 and 300,
  // or 0x12C, gives 2C 01 00 00. The explicit count 11 (4 + 3 + 4) is needed because the literal
  // holds zero bytes.
  EXPECT_EQ(testing_support::readFile(path()), std::string("\x03\0\0\0abc\x2C\x01\0\0", 11) + big);
}

TEST_F(ZenPacketsDumpTest, RefusesWritesWithoutFileOrData) {
  ZenPacketsDump dump;
  EXPECT_EQ(dump.write("abc", 3), 0);
  ASSERT_TRUE(dump.open(path()));
  EXPECT_EQ(dump.write(nullptr, 3), 0);
  EXPECT_EQ(dump.write("abc", 0), 0);
  EXPECT_EQ(dump.write("abc", -1), 0);
  dump.close();

  EXPECT_EQ(testing_support::readFile(path()), "");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"You must open a file before writing", "Buffer shouldn't be empty",
                                                   "Buffer shouldn't be empty", "Buffer shouldn't be empty"}));
}

TEST_F(ZenPacketsDumpTest, OpenFailureIsReported) {
  ZenPacketsDump dump;
  EXPECT_FALSE(dump.open((folder.path() / "missing" / "packets.dump").string()));
  EXPECT_FALSE(dump.isOpen());
  EXPECT_EQ(log.lines().size(), 1u);
}
