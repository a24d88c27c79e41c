/*
 * Checks how conference messages about presence, muting and video travel as bytes. Some tests read
 * a hex body and look at the fields that come out, others serialise a message and compare its
 * bytes. The bodies start with a four-byte little-endian id and a four-byte sequence number; the
 * message's own fields follow from offset 8. A name list is a one-byte count, then a four-byte
 * length before the bytes of each name.
 */
#include "MessageBytes.h"

#include "MCUMute.h"
#include "MCUMuteAck.h"
#include "MCUMuteAllAck.h"
#include "MCUMuteEnableControl.h"
#include "MCUMuteEnableControlAck.h"
#include "MCUMuteUser.h"
#include "MCUMuteUserAck.h"
#include "MCUNameList.h"
#include "MCUPresent.h"
#include "MCUSetNumVideosAck.h"
#include "MCUSetVideo.h"
#include "MCUSetVideoAck.h"
#include "MCUUnsetVideoAck.h"

#include <gtest/gtest.h>

using namespace message_bytes;

namespace {

MCUNameList namesOf(size_t count) {
  MCUNameList names;
  for (size_t i = 0; i < count; ++i) names.push_back("user" + std::to_string(i));
  return names;
}

}  // namespace

// After the eight header bytes, 01 is the flag and 02 the number of names; 02 00 00 00 61 62 is
// then "ab" and 01 00 00 00 63 is "c".
TEST(MCUPresent, ReadsTheFlagAndTheNamesInOrder) {
  std::shared_ptr<MCUPresent> present =
      readAs<MCUPresent>(hex("08 00 00 00 01 00 00 00 01 02 02 00 00 00 61 62 01 00 00 00 63"));
  ASSERT_TRUE(present);
  EXPECT_TRUE(present->getPresent());
  EXPECT_EQ(present->getUsers(), (MCUNameList{"ab", "c"}));

  std::shared_ptr<MCUPresent> absent = readAs<MCUPresent>(hex("08 00 00 00 01 00 00 00 00 00"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->getPresent());
  EXPECT_TRUE(absent->getUsers().empty());
}

TEST(MCUMuteEnableControlAck, CarriesTheLargestListOf255Names) {
  BufferSerializer serializer;
  serializer.writeU32(17).writeU32(1).writeBool(true);
  writeNameList(serializer, namesOf(255));
  // Offset 9 comes after the id (4 bytes), the sequence number (4) and the flag (1), so it holds
  // the count; 255 is the most one byte can express.
  EXPECT_EQ(serializer.bytes[9], 0xFF);

  std::shared_ptr<MCUMuteEnableControlAck> answer = readAs<MCUMuteEnableControlAck>(serializer.bytes);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->getResult());
  EXPECT_EQ(answer->getUsers(), namesOf(255));
  EXPECT_EQ(bodyOf(*answer), serializer.bytes);
}

TEST(MCUNameList, ListTheCountByteCannotCarryIsRefusedOnWriting) {
  BufferSerializer serializer;
  EXPECT_THROW(writeNameList(serializer, namesOf(256)), SerializerException);
  EXPECT_TRUE(serializer.bytes.empty());
}

TEST(MCUNameList, CountOfNamesBeyondTheBytesLeftIsRefusedBeforeReading) {
  // 255 names announced, room for one: each name needs at least its four-byte count.
  BufferSerializer serializer(hex("08 00 00 00 01 00 00 00 01 FF 01 00 00 00 61"));
  std::shared_ptr<MCUMsg> message;
  EXPECT_THROW(readMessage(serializer, message), SerializerException);
  EXPECT_FALSE(message);
  // Ten bytes are the id, sequence number, flag and count. The read stops there: 255 names need at
  // least 1020 bytes and five are left.
  EXPECT_EQ(serializer.position, 10u);

  // A medium that cannot tell what remains ends at the first missing name.
  UnsizedSerializer unsized(hex("11 00 00 00 01 00 00 00 01 03 01 00 00 00 61"));
  EXPECT_THROW(readMessage(unsized, message), SerializerException);
  EXPECT_FALSE(message);
}

TEST(MCUNameList, FailedReadLeavesTheListAsItWas) {
  MCUNameList names{"kept"};
  // Two names are announced: "a" reads well, then the second claims five bytes where one is left.
  // The caller's list may therefore be replaced only after the last name has been read.
  BufferSerializer serializer(hex("02 01 00 00 00 61 05 00 00 00 62"));
  EXPECT_THROW(readNameList(serializer, names), SerializerException);
  EXPECT_EQ(names, MCUNameList{"kept"});
}

TEST(MCUMuteUser, NameOf300BytesTravelsWhole) {
  const std::string user(300, 'u');
  MCUMuteUser request(user, true);
  const Bytes body = bodyOf(request);
  // The length of a name takes four bytes, unlike the one-byte count of a list: 300 is 0x012C, low
  // byte first.
  EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 12), hex("2C 01 00 00"));

  std::shared_ptr<MCUMuteUser> received = readAs<MCUMuteUser>(body);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->getUser(), user);
  EXPECT_TRUE(received->getMute());
}

TEST(MCUMuteUser, NameLongerThanTheBytesLeftIsRefused) {
  // With a count of 2 the name takes up both remaining bytes, 61 and 01, and none is left for the
  // mute flag; FF FF FF FF goes far beyond them.
  for (const char* count : {"02 00 00 00", "FF FF FF FF"}) {
    BufferSerializer serializer(hex(std::string("12 00 00 00 01 00 00 00 ") + count + " 61 01"));
    std::shared_ptr<MCUMsg> message;
    EXPECT_THROW(readMessage(serializer, message), SerializerException) << count;
    EXPECT_FALSE(message) << count;
  }
}

TEST(ConferenceMessages, ReadAccessorsGiveTheFieldsRead) {
  std::shared_ptr<MCUSetVideoAck> setVideo = readAs<MCUSetVideoAck>(hex("07 00 00 00 05 00 00 00 01"));
  ASSERT_TRUE(setVideo);
  EXPECT_TRUE(setVideo->getResult());

  std::shared_ptr<MCUUnsetVideoAck> unsetVideo = readAs<MCUUnsetVideoAck>(hex("1B 00 00 00 07 00 00 00 00"));
  ASSERT_TRUE(unsetVideo);
  EXPECT_FALSE(unsetVideo->getResult());

  std::shared_ptr<MCUMute> mute = readAs<MCUMute>(hex("0E 00 00 00 04 00 00 00 01"));
  ASSERT_TRUE(mute);
  EXPECT_TRUE(mute->getMute());

  std::shared_ptr<MCUMuteUser> muteUser = readAs<MCUMuteUser>(hex("12 00 00 00 06 00 00 00 01 00 00 00 61 00"));
  ASSERT_TRUE(muteUser);
  EXPECT_EQ(muteUser->getUser(), "a");
  EXPECT_FALSE(muteUser->getMute());

  std::shared_ptr<MCUMuteEnableControl> control = readAs<MCUMuteEnableControl>(hex("10 00 00 00 05 00 00 00 01"));
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->getEnable());

  // FF FF is the top of the unsigned 16-bit range; a signed read would give -1.
  std::shared_ptr<MCUSetNumVideosAck> numVideos = readAs<MCUSetNumVideosAck>(hex("19 00 00 00 03 00 00 00 FF FF"));
  ASSERT_TRUE(numVideos);
  EXPECT_EQ(numVideos->getNumVideos(), 65535);
}

TEST(ConferenceMessages, DefaultConstructedMessagesHoldTheirDefaults) {
  const MCUPresent present;
  EXPECT_TRUE(present.getPresent());
  EXPECT_TRUE(present.getUsers().empty());
  EXPECT_FALSE(MCUMuteEnableControl().getEnable());
  const MCUMuteEnableControlAck control;
  EXPECT_FALSE(control.getResult());
  EXPECT_TRUE(control.getUsers().empty());
  EXPECT_EQ(MCUSetNumVideosAck().getNumVideos(), 0);
  // These acks are checked through the last byte they write, which must be zero for a default
  // object.
  EXPECT_EQ(bodyOf(*std::make_shared<MCUMuteAck>()).back(), 0);
  EXPECT_EQ(bodyOf(*std::make_shared<MCUMuteUserAck>()).back(), 0);
  EXPECT_EQ(bodyOf(*std::make_shared<MCUMuteAllAck>()).back(), 0);

  EXPECT_EQ(MCUMuteUserAck().getId(), 19u);
  EXPECT_EQ(MCUSetVideo().getId(), 6u);
}
