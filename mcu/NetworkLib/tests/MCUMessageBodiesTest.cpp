// Every control message class against bodies written by hand: what each builds, what each reads, and that what it
// reads it writes back unchanged.
#include "MessageBytes.h"
#include "RecordingMsgVisitor.h"

#include "MCUAuthentify.h"
#include "MCUAuthentifyAck.h"
#include "MCUConnect.h"
#include "MCUConnectAck.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUDigestConnect.h"
#include "MCUDigestConnectAck.h"
#include "MCUDisconnect.h"
#include "MCUDisconnectAck.h"
#include "MCUGetNumVideos.h"
#include "MCUGetNumVideosAck.h"
#include "MCUMute.h"
#include "MCUMuteAck.h"
#include "MCUMuteAll.h"
#include "MCUMuteAllAck.h"
#include "MCUMuteEnableControl.h"
#include "MCUMuteEnableControlAck.h"
#include "MCUMuteUser.h"
#include "MCUMuteUserAck.h"
#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MCUPresent.h"
#include "MCUPresentAck.h"
#include "MCUSetNumVideos.h"
#include "MCUSetNumVideosAck.h"
#include "MCUSetVideo.h"
#include "MCUSetVideoAck.h"
#include "MCUUnsetVideo.h"
#include "MCUUnsetVideoAck.h"
#include "MCUVersion.h"
#include "MCUVersionAck.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <typeindex>

using namespace message_bytes;
using testing_support::RecordingMsgVisitor;

namespace {

// Returns a factory rather than a message, so each call makes a fresh object. Args are deduced by
// value, which turns the format arrays of the table into pointers. The constructor receives
// exactly the deduced types, which is why the rows spell out uint8_t{1} or std::string("ab").
template <class C, class... Args>
std::function<std::shared_ptr<MCUMsg>()> built(uint32_t seq, Args... args) {
  // Capturing by copy keeps the strings alive inside the factory after this call returns. A
  // pointer is copied as a pointer, so the array behind it has to outlive the factory.
  return [=] {
    auto message = std::make_shared<C>(args...);
    // The sequence number is not among the constructor arguments: built<MCUMute>(4, true) passes
    // true to the constructor and puts 04 00 00 00 after the id through this call.
    message->setSeq(seq);
    return message;
  };
}

// The factories in the table keep the addresses of these arrays, so they need static storage. In
// the body each format follows its 32-bit length: 02 00 00 00 AA BB, then 01 00 00 00 CC.
const uint8_t kVideoFormat[] = {0xAA, 0xBB};
const uint8_t kAudioFormat[] = {0xCC};

// A row works in both directions: its bytes are the expected output of building and the input of
// reading. Bytes 0 to 3 hold the type id and bytes 4 to 7 the sequence number, both little-endian,
// so 0D 00 00 00 03 00 00 00 is id 13 with sequence number 3. The fields of the class follow.
struct Body {
  // Printed by failed expectations, because the tests loop over the table and a line number alone
  // would not tell which row broke.
  const char* name;
  // A type_index can be copied and compared by value, which a type_info cannot, so it can sit in a
  // table row.
  std::type_index type;
  const char* hex;
  // Builds the message with the values that give this body; empty for a class that the client only reads.
  std::function<std::shared_ptr<MCUMsg>()> build;
};

// Login "ab" and password "pw", masked with the first two bytes of their tables: 61^2F 62^20 and 70^3D 77^2C.
const Body kBodies[] = {
    {"ping", typeid(MCUPing), "00 00 00 00 07 00 00 00", built<MCUPing>(7)},
    {"ping answer", typeid(MCUPingAck), "01 00 00 00 07 00 00 00", built<MCUPingAck>(7)},
    {"authentication", typeid(MCUAuthentify), "02 00 00 00 01 00 00 00 02 00 00 00 4E 42 02 00 00 00 4D 5B 04 03 02 01",
     built<MCUAuthentify>(1, std::string("ab"), std::string("pw"), 0x01020304u)},
    {"authentication, empty login", typeid(MCUAuthentify),
     "02 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 4D 5B 04 03 02 01",
     built<MCUAuthentify>(1, std::string(), std::string("pw"), 0x01020304u)},
    {"authentication, empty password", typeid(MCUAuthentify),
     "02 00 00 00 01 00 00 00 02 00 00 00 4E 42 00 00 00 00 04 03 02 01",
     built<MCUAuthentify>(1, std::string("ab"), std::string(), 0x01020304u)},
    {"authentication answer", typeid(MCUAuthentifyAck), "03 00 00 00 09 00 00 00 00",
     built<MCUAuthentifyAck>(9, uint8_t{0})},
    {"stream declaration, empty", typeid(MCUDeclareStream), "04 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00",
     built<MCUDeclareStream>(1, static_cast<const uint8_t*>(nullptr), 0u, static_cast<const uint8_t*>(nullptr), 0u)},
    {"stream declaration", typeid(MCUDeclareStream), "04 00 00 00 01 00 00 00 02 00 00 00 AA BB 01 00 00 00 CC",
     built<MCUDeclareStream>(1, kVideoFormat, 2u, kAudioFormat, 1u)},
    {"stream declaration answer", typeid(MCUDeclareStreamAck), "05 00 00 00 01 00 00 00 01",
     built<MCUDeclareStreamAck>(1, true)},
    {"set video", typeid(MCUSetVideo), "06 00 00 00 05 00 00 00 01 02 00 00 00 61 62",
     built<MCUSetVideo>(5, uint8_t{1}, std::string("ab"))},
    {"set video answer", typeid(MCUSetVideoAck), "07 00 00 00 05 00 00 00 01", nullptr},
    {"presence", typeid(MCUPresent), "08 00 00 00 01 00 00 00 01 02 02 00 00 00 61 62 01 00 00 00 63", nullptr},
    {"absence, no names", typeid(MCUPresent), "08 00 00 00 01 00 00 00 00 00", nullptr},
    {"presence answer", typeid(MCUPresentAck), "09 00 00 00 01 00 00 00", built<MCUPresentAck>(1)},
    {"disconnection", typeid(MCUDisconnect), "0A 00 00 00 02 00 00 00", built<MCUDisconnect>(2)},
    {"disconnection answer", typeid(MCUDisconnectAck), "0B 00 00 00 02 00 00 00", nullptr},
    {"version", typeid(MCUVersion), "0C 00 00 00 03 00 00 00 02 00", built<MCUVersion>(3, uint16_t{2})},
    {"version answer", typeid(MCUVersionAck), "0D 00 00 00 03 00 00 00 01 00", nullptr},
    {"mute", typeid(MCUMute), "0E 00 00 00 04 00 00 00 01", built<MCUMute>(4, true)},
    {"mute answer", typeid(MCUMuteAck), "0F 00 00 00 04 00 00 00 01", built<MCUMuteAck>(4, true)},
    {"mute control", typeid(MCUMuteEnableControl), "10 00 00 00 05 00 00 00 01", built<MCUMuteEnableControl>(5, true)},
    {"mute control answer", typeid(MCUMuteEnableControlAck), "11 00 00 00 05 00 00 00 01 01 01 00 00 00 61", nullptr},
    {"mute user, empty name", typeid(MCUMuteUser), "12 00 00 00 06 00 00 00 00 00 00 00 01",
     built<MCUMuteUser>(6, std::string(), true)},
    {"mute user", typeid(MCUMuteUser), "12 00 00 00 06 00 00 00 01 00 00 00 61 00",
     built<MCUMuteUser>(6, std::string("a"), false)},
    {"mute user answer", typeid(MCUMuteUserAck), "13 00 00 00 06 00 00 00 01", built<MCUMuteUserAck>(6, true)},
    {"mute all", typeid(MCUMuteAll), "14 00 00 00 07 00 00 00 00", built<MCUMuteAll>(7, false)},
    {"mute all answer", typeid(MCUMuteAllAck), "15 00 00 00 07 00 00 00 01", nullptr},
    {"number of videos query", typeid(MCUGetNumVideos), "16 00 00 00 08 00 00 00", built<MCUGetNumVideos>(8)},
    {"number of videos", typeid(MCUGetNumVideosAck), "17 00 00 00 08 00 00 00 04 00", nullptr},
    {"set number of videos", typeid(MCUSetNumVideos), "18 00 00 00 03 00 00 00 04 00",
     built<MCUSetNumVideos>(3, uint16_t{4})},
    {"set number of videos, largest", typeid(MCUSetNumVideos), "18 00 00 00 03 00 00 00 FF FF",
     built<MCUSetNumVideos>(3, uint16_t{65535})},
    {"set number of videos answer", typeid(MCUSetNumVideosAck), "19 00 00 00 03 00 00 00 FF FF", nullptr},
    {"unset video", typeid(MCUUnsetVideo), "1A 00 00 00 07 00 00 00 02", built<MCUUnsetVideo>(7, uint8_t{2})},
    {"unset video answer", typeid(MCUUnsetVideoAck), "1B 00 00 00 07 00 00 00 01", nullptr},
    {"connection", typeid(MCUConnect), "1C 00 00 00 0A 00 00 00 01 00 00 00 78 2A 00 00 00", nullptr},
    {"connection answer", typeid(MCUConnectAck), "1D 00 00 00 0A 00 00 00 00", built<MCUConnectAck>(10, uint8_t{0})},
    {"connection answer, other status", typeid(MCUConnectAck), "1D 00 00 00 0A 00 00 00 FF",
     built<MCUConnectAck>(10, uint8_t{255})},
    {"connection answer with nonce", typeid(MCUConnectAck), "1D 00 00 00 0A 00 00 00 05 07 00 02 00 00 00 6E 31",
     nullptr},
    {"connection answer with nonce and extra", typeid(MCUConnectAck),
     "1D 00 00 00 0A 00 00 00 05 07 01 02 00 00 00 6E 31 01 00 00 00 78", nullptr},
    {"digest connection", typeid(MCUDigestConnect), "1E 00 00 00 0B 00 00 00 01 00 00 00 61 00 00 00 00", nullptr},
    {"digest connection answer", typeid(MCUDigestConnectAck), "1F 00 00 00 0B 00 00 00 00",
     built<MCUDigestConnectAck>(11, uint8_t{0})},
};

}  // namespace

// Guards the table itself: a new message class without a row here would escape the loops below, so
// the count has to grow along with the classes.
TEST(MCUMessageBodies, CoverEveryControlMessageClass) {
  std::set<uint32_t> ids;
  // The first byte stands for the whole little-endian id because the ids in the table are below
  // 256. The set merges rows that share an id: the three authentication rows all insert 2.
  for (const Body& body : kBodies) ids.insert(hex(body.hex)[0]);
  EXPECT_EQ(ids.size(), 32u);
}

TEST(MCUMessageBodies, MessagesBuiltWithValuesWriteTheirBodies) {
  for (const Body& body : kBodies) {
    // A row given nullptr holds an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (!body.build) continue;
    std::shared_ptr<MCUMsg> message = body.build();
    // MCUMsg is polymorphic, so typeid of the reference gives the class of the object and not
    // MCUMsg. The local name hides the built template inside this loop.
    const MCUMsg& built = *message;  // typeid of a plain reference: no side effect for the compiler to warn of
    EXPECT_EQ(std::type_index(typeid(built)), body.type) << body.name;
    // Covers id, sequence number and fields in one comparison. The "set video" row gives 06 00 00
    // 00, 05 00 00 00, then 01 for the uint8_t, 02 00 00 00 for the string length and 61 62 for
    // "ab".
    EXPECT_EQ(bodyOf(*message), hex(body.hex)) << body.name;
  }
}

// Also covers the rows without a factory, whose classes are otherwise never written in this test
// program's table loops.
TEST(MCUMessageBodies, EveryBodyReadsAsItsClassAndWritesBackUnchanged) {
  for (const Body& body : kBodies) {
    const Bytes bytes = hex(body.hex);
    BufferSerializer serializer(bytes);
    std::shared_ptr<MCUMsg> message = read(serializer);
    // An assertion, since the lines below dereference the message; a null result ends the test at
    // this row.
    ASSERT_TRUE(message) << body.name;
    const MCUMsg& received = *message;
    EXPECT_EQ(std::type_index(typeid(received)), body.type) << body.name;
    // Without this check a reader that stopped early would pass whenever the class also left the
    // same field at its expected default.
    EXPECT_EQ(serializer.position, bytes.size()) << body.name;
    // Writing back shows that each field was stored on reading, and that getId returns the id the
    // registry used to choose the class.
    EXPECT_EQ(bodyOf(*message), bytes) << body.name;
  }
}

TEST(MCUMessageBodies, ReceivedMessageVisitsItsOwnClass) {
  for (const Body& body : kBodies) {
    BufferSerializer serializer(hex(body.hex));
    std::shared_ptr<MCUMsg> message = read(serializer);
    ASSERT_TRUE(message) << body.name;
    RecordingMsgVisitor visitor;
    // Goes through the MCUMsg pointer, so the visitor learns the class from the object alone. The
    // object came from the registry in a shared_ptr, which accept needs.
    message->accept(visitor);
    // Comparing the whole vector demands exactly one visit, and comparing addresses shows that the
    // visitor was handed this object and not a copy.
    EXPECT_EQ(visitor.visits, (std::vector<RecordingMsgVisitor::Visit>{{body.type, message.get()}})) << body.name;
  }
}

// Cuts each body at every length short of the full one, so the cut falls inside the id, the
// sequence number, string lengths and string contents in turn.
TEST(MCUMessageBodies, TruncatedBodyYieldsNoMessage) {
  for (const Body& body : kBodies) {
    const Bytes bytes = hex(body.hex);
    // Starts at 0, the empty input. The full length is left out because it has to succeed. The
    // nonce row cut to nine bytes ends in status 05 and must throw, while the nine-byte rows
    // ending in 00 or FF are complete: the status value, not the end of the input, decides whether
    // more fields follow.
    for (size_t length = 0; length < bytes.size(); ++length) {
      // The serializer gets a copy of just the prefix, so its own end lies at the cut. The cast is
      // there because iterator offsets are signed.
      BufferSerializer serializer(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
      std::shared_ptr<MCUMsg> message;
      EXPECT_THROW(readMessage(serializer, message), SerializerException) << body.name << ", " << length << " bytes";
      // The pointer must not be left holding a half-read message after the exception.
      EXPECT_FALSE(message) << body.name << ", " << length << " bytes";
    }
  }
}

TEST(MCUMessageBodies, AnswerBuiltAsAPlainObjectCannotBeVisited) {
  RecordingMsgVisitor visitor;
  // No shared_ptr owns this local object, so accept cannot obtain a shared pointer to it.
  MCUMuteUserAck answer(true);
  EXPECT_THROW(answer.accept(visitor), std::bad_weak_ptr);
  // The exception has to come before the visitor is called, not after.
  EXPECT_TRUE(visitor.visits.empty());
}
