/*
 * Checks the messages that set up a connection: the connect answer with its optional nonce, masked
 * credentials, stream formats and version. Bodies are read from hex or from a built message, and
 * several are written again, so that reading and writing must agree byte for byte. Failure tests
 * also look at where or why a read stopped, since the exception type alone does not tell an early
 * refusal from running out of bytes. The logging test swaps the process's log sink and mask and
 * puts them back before it asserts.
 */
#include "MessageBytes.h"

#include "MCUAuthentify.h"
#include "MCUAuthentifyAck.h"
#include "MCUConnectAck.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUVersionAck.h"
#include "PlatformLog.h"
#include "ZenLog.h"

#include <gtest/gtest.h>

using namespace message_bytes;

TEST(MCUConnectAck, StatusThatAnnouncesANonceCannotBeBuilt) {
  try {
    MCUConnectAck answer(MCUConnectAck::kNonceStatus);
    ADD_FAILURE() << "built an answer without a nonce";
  } catch (const std::logic_error& error) {
    // The whole text is compared, so rewording the exception breaks this test.
    EXPECT_STREQ(error.what(), "MCUConnectAck : No nounce provided");
  }
  // 4 and 6 lie on either side of status 5, which carries a nonce in the bodies read below; 0 and
  // 255 are the ends of the byte's range.
  for (uint8_t status : {0, 4, 6, 255}) EXPECT_NO_THROW(MCUConnectAck answer(status)) << int(status);
}

TEST(MCUConnectAck, ReadsTheNonceFieldsOnlyWhenTheStatusAnnouncesThem) {
  // These bytes form a valid text of length 1. A reader that took one text too many would succeed
  // instead of throwing, and only the position would show it: 9, 17 and 22 are expected for the
  // three cases.
  const Bytes trailing = hex("01 00 00 00 78");
  const struct {
    const char* name;
    const char* hex;
  } cases[] = {
      {"status 0: the body ends after the status", "1D 00 00 00 0A 00 00 00 00"},
      {"status 5 without extra: code, flag, nonce", "1D 00 00 00 0A 00 00 00 05 07 00 02 00 00 00 6E 31"},
      {"status 5 with extra: a second text follows",
       "1D 00 00 00 0A 00 00 00 05 07 01 02 00 00 00 6E 31 01 00 00 00 79"},
  };
  for (const auto& c : cases) {
    const Bytes body = hex(c.hex);
    BufferSerializer serializer(concat(body, trailing));
    std::shared_ptr<MCUMsg> message = read(serializer);
    ASSERT_NE(std::dynamic_pointer_cast<MCUConnectAck>(message), nullptr) << c.name;
    EXPECT_EQ(serializer.position, body.size()) << c.name;
    EXPECT_EQ(bodyOf(*message), body) << c.name;
  }
}

TEST(MCUConnectAck, AnyNonZeroExtraFlagReadsAsTrue) {
  std::shared_ptr<MCUConnectAck> answer =
      readAs<MCUConnectAck>(hex("1D 00 00 00 0A 00 00 00 05 07 02 02 00 00 00 6E 31 01 00 00 00 79"));
  ASSERT_TRUE(answer);
  // The flag came in as 02 and goes out as 01, because it is held as a bool; the other bytes are
  // unchanged.
  EXPECT_EQ(bodyOf(*answer), hex("1D 00 00 00 0A 00 00 00 05 07 01 02 00 00 00 6E 31 01 00 00 00 79"));
}

TEST(MCUAuthentify, MaskRepeatsForTextsLongerThanItsTable) {
  const size_t tableSize = MCUAuthentify::s_loginMask.size();
  // Eight bytes more than the table make the index wrap, so the last eight are masked with entries
  // 0 to 7 again.
  const std::string login(tableSize + 8, 'L');
  const std::string password(tableSize + 8, 'P');
  MCUAuthentify request(login, password, 42);
  const Bytes body = bodyOf(request);

  // Id, sequence number and login length take four bytes each, which puts the login at 12. The
  // password follows the login and its own four-byte length, and a last four-byte field ends the
  // body.
  const size_t loginAt = 12;
  const size_t passwordAt = loginAt + login.size() + 4;
  ASSERT_EQ(body.size(), passwordAt + password.size() + 4);
  for (size_t i = 0; i < login.size(); ++i) {
    EXPECT_EQ(body[loginAt + i], 'L' ^ MCUAuthentify::s_loginMask[i % tableSize]) << "login byte " << i;
    // The password mask is indexed modulo the login table's size, so this check relies on both
    // tables having the same length.
    EXPECT_EQ(body[passwordAt + i], 'P' ^ MCUAuthentify::s_passwordMask[i % tableSize]) << "password byte " << i;
  }

  std::shared_ptr<MCUAuthentify> received = readAs<MCUAuthentify>(body);
  ASSERT_TRUE(received);
  // Writing masks the texts again, so equal bytes show that reading had removed the mask; texts
  // kept masked would come out in clear.
  EXPECT_EQ(bodyOf(*received), body);
}

TEST(MCUAuthentify, CredentialsAreNeverLogged) {
  std::vector<std::string> lines;
  const platform::LogSink previous = platform::setLogSink([&](const std::string& line) { lines.push_back(line); });
  const uint32_t mask = ZenLog::getMask();
  ZenLog::setMask(ZEN_LOG_TO_PLATFORM);
  ZenLog::setDebug(true);

  MCUAuthentify request("login-in-clear", "password-in-clear", 77);
  BufferSerializer serializer(bodyOf(request));
  std::shared_ptr<MCUMsg> received = read(serializer);
  // A plain if is used because ASSERT_TRUE would return from the test here and leave a sink that
  // refers to the destroyed lines vector. The assertions wait until the sink is restored.
  if (received) bodyOf(*received);

  ZenLog::setDebug(false);
  ZenLog::setMask(mask);
  platform::setLogSink(previous);
  ASSERT_TRUE(received);
  // Without any captured line the loop below would pass without checking anything. Both
  // credentials contain "in-clear", so one search covers them.
  ASSERT_FALSE(lines.empty()) << "the masked format's use is logged";
  for (const std::string& line : lines) EXPECT_EQ(line.find("in-clear"), std::string::npos) << line;
}

TEST(MCUDeclareStream, KeepsItsOwnCopyOfTheFormats) {
  uint8_t video[] = {1, 2, 3};
  uint8_t audio[] = {4};
  MCUDeclareStream declaration(video, 3, audio, 1);
  video[0] = 9;
  audio[0] = 9;
  ASSERT_EQ(declaration.getVideoFormatLength(), 3u);
  EXPECT_EQ(Bytes(declaration.getVideoFormat(), declaration.getVideoFormat() + 3), (Bytes{1, 2, 3}));
  ASSERT_EQ(declaration.getAudioFormatLength(), 1u);
  EXPECT_EQ(declaration.getAudioFormat()[0], 4);

  // A zero length reads nothing from its pointer.
  MCUDeclareStream empty(video, 0, nullptr, 0);
  // The video pointer passed in was not null; the zero length alone makes the getter return null.
  EXPECT_EQ(empty.getVideoFormat(), nullptr);
  EXPECT_EQ(empty.getVideoFormatLength(), 0u);
  EXPECT_EQ(empty.getAudioFormat(), nullptr);
}

TEST(MCUDeclareStream, EmptyVideoAndFilledAudioReadBack) {
  std::shared_ptr<MCUDeclareStream> declaration =
      readAs<MCUDeclareStream>(hex("04 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00 0A 0B 0C"));
  ASSERT_TRUE(declaration);
  EXPECT_EQ(declaration->getVideoFormat(), nullptr);
  EXPECT_EQ(declaration->getVideoFormatLength(), 0u);
  ASSERT_EQ(declaration->getAudioFormatLength(), 3u);
  EXPECT_EQ(Bytes(declaration->getAudioFormat(), declaration->getAudioFormat() + 3), (Bytes{0x0A, 0x0B, 0x0C}));
}

TEST(MCUDeclareStream, FormatLongerThanTheBytesLeftIsRefusedBeforeAllocating) {
  // The count itself is refused, not the medium's end after a 4 GiB allocation.
  const auto expectCountRefused = [](BufferSerializer& serializer, const char* reason) {
    std::shared_ptr<MCUMsg> message;
    try {
      readMessage(serializer, message);
      ADD_FAILURE() << "read a format that does not fit";
    } catch (const SerializerException& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
    EXPECT_FALSE(message);
  };
  // The video length is 0xFFFFFFF0, just under 4 GiB, with two bytes behind it.
  const Bytes body = hex("04 00 00 00 01 00 00 00 F0 FF FF FF 0A 0B");
  BufferSerializer sized(body);
  expectCountRefused(sized, "exceeds the 2 bytes that remain");
  // A medium that cannot tell what remains still bounds the count.
  UnsizedSerializer unsized(body);
  expectCountRefused(unsized, "exceeds the maximum");

  // Within that bound, the medium's end refuses it.
  UnsizedSerializer shortMedium(hex("04 00 00 00 01 00 00 00 00 01 00 00 0A 0B"));
  std::shared_ptr<MCUMsg> message;
  EXPECT_THROW(readMessage(shortMedium, message), SerializerException);
  EXPECT_FALSE(message);
}

TEST(ConnectionMessages, ReadAccessorsGiveTheFieldsRead) {
  std::shared_ptr<MCUAuthentifyAck> authentified = readAs<MCUAuthentifyAck>(hex("03 00 00 00 09 00 00 00 C8"));
  ASSERT_TRUE(authentified);
  EXPECT_EQ(authentified->getStatus(), 200);
  EXPECT_EQ(authentified->getSeq(), 9u);

  // Any non-zero flag byte reads as true.
  std::shared_ptr<MCUDeclareStreamAck> declared = readAs<MCUDeclareStreamAck>(hex("05 00 00 00 01 00 00 00 02"));
  ASSERT_TRUE(declared);
  EXPECT_TRUE(declared->getResult());

  std::shared_ptr<MCUVersionAck> version = readAs<MCUVersionAck>(hex("0D 00 00 00 03 00 00 00 01 02"));
  ASSERT_TRUE(version);
  // The low byte comes first, so 01 02 reads as 0x0201.
  EXPECT_EQ(version->getVersion(), 0x0201);
}

TEST(ConnectionMessages, DefaultConstructedMessagesHoldNothing) {
  // The twenty bytes are the id 2, sequence number 0, two empty text lengths and a zero number.
  EXPECT_EQ(bodyOf(*std::make_shared<MCUAuthentify>()),
            hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(MCUAuthentifyAck().getStatus(), 0);
  EXPECT_FALSE(MCUDeclareStreamAck().getResult());
  EXPECT_EQ(MCUVersionAck().getVersion(), 0);
  EXPECT_EQ(bodyOf(*std::make_shared<MCUConnectAck>()), hex("1D 00 00 00 00 00 00 00 00"));
  const MCUDeclareStream declaration;
  EXPECT_EQ(declaration.getVideoFormat(), nullptr);
  EXPECT_EQ(declaration.getAudioFormatLength(), 0u);
}
