/*
 * Checks the wire form of the message base classes and the rules of readById and of message
 * ownership. Messages are written to bytes and compared as hex text, or bytes are read back
 * through the registry and both the object and the read position are checked. The position shows
 * how much input was consumed, which the object alone cannot tell. Byte strings start with the
 * class id in little-endian order, so 85 00 00 00 is id 133.
 */
#include "CMessage.h"
#include "CMsgMultiObjet.h"
#include "CMsgObjet.h"
#include "CParticipantMessage.h"
#include "CServeurMessage.h"
#include "CWhiteBoardMessage.h"
#include "HexBytes.h"
#include "MessageMemoryArchive.h"
#include "SerializationMapper.h"
#include "WhiteBoardRegistry.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testing_support::hexBytes;
using testing_support::hexOf;

struct ReadResult {
  std::unique_ptr<Serializable> instance;
  uint64_t position;
};

// The position is taken after the read, from the same archive. The instance is null when the id is
// unknown or the body too short.
ReadResult readFrom(const std::vector<uint8_t>& bytes) {
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  ReadResult result;
  readById(archive, result.instance);
  result.position = archive.getPosition();
  return result;
}

TEST(CMessageTest, BodiesStartWithTheSenderThenTheWhiteboard) {
  CMessage message(7);
  EXPECT_EQ(hexOf(wb_test::writtenBy([&](Serializer& s) { message.serialize(s); })), "07 00 00 00");

  CWhiteBoardMessage whiteBoardMessage(0);
  // 258 is 0x0102, so its low byte 02 comes first. A value with two different bytes shows the byte
  // order, which 1 or 7 would not.
  whiteBoardMessage.setWhiteboardId(258);
  EXPECT_EQ(hexOf(wb_test::writtenBy([&](Serializer& s) { whiteBoardMessage.serialize(s); })),
            "00 00 00 00 02 01 00 00");

  // The object id takes eight bytes, and each differs, so a swapped half or a cut to 32 bits would
  // show.
  CMsgObjet objet(3, 0x0102030405060708);
  objet.setWhiteboardId(9);
  EXPECT_EQ(hexOf(wb_test::writtenBy([&](Serializer& s) { objet.serialize(s); })),
            "03 00 00 00 09 00 00 00 08 07 06 05 04 03 02 01");
}

TEST(CMessageTest, EveryBaseReadsBackUnderItsOwnId) {
  // The lookups by id below need these classes linked in and registered.
  initWhiteboardClasses();
  const std::pair<uint32_t, std::unique_ptr<CMessage>> cases[] = {
      {120, std::make_unique<CMessage>(11)},
      {152, std::make_unique<CWhiteBoardMessage>(12)},
      {153, std::make_unique<CParticipantMessage>(13)},
      {154, std::make_unique<CServeurMessage>(14)},
      {121, std::make_unique<CMsgObjet>(15, 77)},
      {133, std::make_unique<CMsgMultiObjet>(16, std::set<uint64_t>{1, 2})},
  };
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(message->getId(), id);
    const std::vector<uint8_t> bytes = wb_test::idAndBody(*message);
    ReadResult read = readFrom(bytes);
    // A failed read gives a null instance, the cast passes the null on, and the assertion stops
    // the test before it is used.
    auto* readMessage = dynamic_cast<CMessage*>(read.instance.get());
    ASSERT_NE(readMessage, nullptr);
    EXPECT_EQ(readMessage->getId(), id);
    EXPECT_EQ(read.position, bytes.size());
    // Writing the read message again must give the same bytes, which compares the fields without a
    // getter for each.
    EXPECT_EQ(wb_test::idAndBody(*readMessage), bytes);
  }
}

// The input announces three ids, 9, 5 and 9. The set drops the repeat and sorts the rest, so the
// message is written back with a count of 2, then 5 and 9.
TEST(CMessageTest, MultiObjectListKeepsEachIdOnceInAscendingOrder) {
  ReadResult read =
      readFrom(hexBytes("85 00 00 00 | 01 00 00 00 | 02 00 00 00 | 03 00 00 00"
                        "| 09 00 00 00 00 00 00 00 | 05 00 00 00 00 00 00 00 | 09 00 00 00 00 00 00 00"));
  auto* message = dynamic_cast<CMsgMultiObjet*>(read.instance.get());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->getObjectIds(), (std::set<uint64_t>{5, 9}));
  EXPECT_EQ(hexOf(wb_test::writtenBy([&](Serializer& s) { message->serialize(s); })),
            "01 00 00 00 02 00 00 00 02 00 00 00 05 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00");
}

// 0x8e is id 142, which no class has registered. The position stays at 4, just behind the id, with
// the eight bytes of body unread.
TEST(CMessageTest, UnregisteredIdYieldsNothingAndReadsNoFurther) {
  ReadResult read = readFrom(hexBytes("8e 00 00 00 | 01 00 00 00 02 00 00 00"));
  EXPECT_EQ(read.instance, nullptr);
  EXPECT_EQ(read.position, 4u);
}

// A body shorter than its fields never gives a half-read message; bytes after the last field are left unread.
TEST(CMessageTest, BodyLengthsAroundTheFields) {
  // The position counts the four bytes of the id, so a sender alone ends at 8 with or without
  // trailing bytes. In the rows that fail it is only a filler. The row with a count of 2 has the
  // eight bytes of one id; the one with 0xffffffff has none, so a huge count must also end as a
  // plain failed read.
  const struct {
    const char* name;
    const char* bytes;
    bool reads;
    uint64_t position;
  } cases[] = {
      {"sender only, exact", "78 00 00 00 | 07 00 00 00", true, 8},
      {"sender with trailing bytes", "78 00 00 00 | 07 00 00 00 | aa bb", true, 8},
      {"sender cut short", "78 00 00 00 | 07 00", false, 0},
      {"object id cut short", "79 00 00 00 | 01 00 00 00 02 00 00 00 | 03 00 00", false, 0},
      {"id cut short", "79 00", false, 0},
      {"multi count beyond the body", "85 00 00 00 | 01 00 00 00 02 00 00 00 | 02 00 00 00 | 05 00 00 00 00 00 00 00",
       false, 0},
      {"multi count of 0xffffffff", "85 00 00 00 | 01 00 00 00 02 00 00 00 | ff ff ff ff", false, 0},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ReadResult read = readFrom(hexBytes(testCase.bytes));
    EXPECT_EQ(read.instance != nullptr, testCase.reads);
    if (testCase.reads) {
      // Checked for complete reads only, since a failed read promises no particular position.
      EXPECT_EQ(read.position, testCase.position);
    }
  }
}

// This class and the next share an id and differ only in type, so a cast can tell which factory
// ran.
class FirstFactory : public CMessage {
 public:
  uint32_t getId() const override { return 999; }
};

class SecondFactory : public CMessage {
 public:
  uint32_t getId() const override { return 999; }
};

// The later registration under an id replaces the earlier one. Both use id 999, which is not among
// the ids tested above.
TEST(CMessageTest, ReplacedFactoryIsTheOneUsed) {
  SerializationMapper<1>::Register<FirstFactory>(999);
  SerializationMapper<1>::Register<SecondFactory>(999);
  const std::unique_ptr<Serializable> created = SerializationMapper<1>::instance().create(999);
  EXPECT_NE(dynamic_cast<SecondFactory*>(created.get()), nullptr);
}

// Counts destructions in the test's own variable, which must outlive the message because only a
// reference is kept.
class CountedMessage : public CMessage {
 public:
  explicit CountedMessage(int& destroyed) : destroyed(destroyed) {}
  ~CountedMessage() override { ++destroyed; }

 private:
  int& destroyed;
};

// A new message starts with one reference, held by its creator, so a single release destroys it.
// The count of exactly 1 also rules out a second destruction.
TEST(CMessageTest, ReleaseOfTheOnlyReferenceDestroys) {
  int destroyed = 0;
  (new CountedMessage(destroyed))->release();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
