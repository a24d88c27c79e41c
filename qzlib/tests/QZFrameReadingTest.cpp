/*
 * Checks the framing layer from both ends: hand-written bytes pin down the encoders and the reply
 * reader, and a fake input feeds the system frames that are whole, split or broken. ReadFrame only
 * queues a notification, and DispatchNotifications later raises what is queued, so tests that
 * expect an event call both in that order. The fixture listens to code 13, which is why the frames
 * here carry that code. The QZValueList test covers the typed access through which replies are
 * read.
 */
#include "AllocationCounter.h"
#include "FakeSessionInput.h"
#include "FakeSessionServer.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "QZReply.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenInt4.h"
#include "ZenSocketException.h"
#include "ZenString.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using testing_support::FakeSessionInput;
using testing_support::FakeSessionServer;
using testing_support::hexBytes;
using testing_support::hexOf;
using testing_support::makeList;

namespace {

// The hex text may hold blanks and bars between the fields, as the golden frames do; the result is
// the raw wire bytes, zeros included, so its length is the frame's length.
std::string bytesOf(const std::string& hex) {
  const std::vector<uint8_t> bytes = hexBytes(hex);
  return std::string(bytes.begin(), bytes.end());
}

// A reply frame as the session thread queues it, from the bytes on the wire.
std::unique_ptr<ZenMessage> incoming(const std::string& wire) {
  // The message takes the whole frame, its four length bytes included, and not just the body.
  return std::make_unique<ZenMessage>(std::vector<uint8_t>(wire.begin(), wire.end()));
}

// A reply to call 3 holding true, as the session server writes it.
constexpr const char* kGoldenReply = "08 00 00 00 | 01 00 03 | 08 01 00 | 03 01";
// Call 3 with the argument true, as the client writes it.
constexpr const char* kGoldenCall = "07 00 00 00 | 00 03 | 08 01 00 | 03 01";

// Counts the notifications raised with their data lists.
class NotificationCounter : public ZenListener<unsigned char> {
 public:
  // The list is turned into text during the call, so nothing here depends on how long the data
  // lives after the event.
  void update(unsigned char, void* data) override { seen.push_back(static_cast<ZenCollection*>(data)->toString()); }
  std::vector<std::string> seen;
};

// Members are destroyed in reverse order, so the listener goes before the system and the log
// capture goes last. TearDown therefore has to take the listener off while both still exist.
class QZFrameReadingTest : public testing::Test {
 protected:
  void SetUp() override { system->addListener(13, &listener); }
  void TearDown() override {
    // Stop comes first, so that nothing is left queued for the listener when it is removed. The
    // fixture's own reference is dropped before the shared instance is released.
    system->Stop();
    system->removeListener(13, &listener);
    system.reset();
    QZSystem::ReleaseInstance();
  }

  testing_support::LogCapture log;
  std::shared_ptr<QZSystem> system = QZSystem::GetInstance(0);
  NotificationCounter listener;
};

}  // namespace

TEST(QZGoldenFrames, EncodersWriteTheHandWrittenBytes) {
  // The length field counts what follows it: 3 bytes of kind, status and echo, 3 of list header
  // and 2 for the boolean make 8. Comparing hex text makes a mismatch readable in the test output.
  const std::string reply = FakeSessionServer::replyFrame(0, 3, *makeList(ZenBool(1)));
  EXPECT_EQ(hexOf({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()}), hexOf(hexBytes(kGoldenReply)));
  ZenMessage call(0, 3, *makeList(ZenBool(1)));
  // getLength leaves out the four bytes of the length field itself, so 4 is added to cover the
  // whole buffer: 7 + 4 = 11 bytes.
  EXPECT_EQ(hexOf({call.getBuffer(), call.getLength() + 4}), hexOf(hexBytes(kGoldenCall)));
}

TEST(QZGoldenFrames, ReplyReaderReadsTheHandWrittenBytes) {
  const QZReply reply(incoming(bytesOf(kGoldenReply)));
  EXPECT_EQ(reply.getStatus(), 0);
  EXPECT_EQ(reply.getEcho(), 3);
  EXPECT_TRUE(reply.isSuccessOf(3));
  // Status 0 alone is not enough: the echo is 3, so the same reply is no success of call 4.
  EXPECT_FALSE(reply.isSuccessOf(4));
  const auto items = reply.getItems().itemsAs<ZenBool>();
  ASSERT_TRUE(items);
  EXPECT_NE(std::get<0>(*items).getValue(), 0);
}

TEST(QZReply, MalformedRootReadsAsAListWithoutItems) {
  // The list announces two items and holds one.
  const QZReply reply(incoming(bytesOf("0b 00 00 00 | 01 05 03 | 08 02 00 | 01 07 00 00 00")));
  // Status and echo come from the frame's head and stay readable although the list after them is
  // broken. The one item that did arrive is not offered, since a partly read list counts as empty.
  EXPECT_EQ(reply.getStatus(), 5);
  EXPECT_EQ(reply.getEcho(), 3);
  EXPECT_EQ(reply.getItems().getCount(), 0);
  EXPECT_FALSE(reply.getItems().itemsAs<ZenInt4>());
}

TEST(QZValueList, ItemsAsTakesExactlyTheItemsOfTheirClasses) {
  struct Case {
    const char* name;
    std::shared_ptr<ZenCollection> list;
    bool fits;
  };
  // Slot 1 is never set, so the count of two fits while the second item is missing.
  std::shared_ptr<ZenList> withEmptySlot = std::make_shared<ZenList>(2);
  withEmptySlot->set(0, std::make_unique<ZenInt4>(1));
  const Case cases[] = {
      {"exact", makeList(ZenInt4(7), ZenString("bob")), true},
      {"one missing", makeList(ZenInt4(7)), false},
      {"one more", makeList(ZenInt4(7), ZenString("bob"), ZenInt4(1)), false},
      {"wrong class first", makeList(ZenBool(1), ZenString("bob")), false},
      {"wrong class second", makeList(ZenInt4(7), ZenInt4(8)), false},
      {"empty slot", withEmptySlot, false},
      {"no list", nullptr, false},
  };
  for (const Case& test : cases) {
    const QZValueList items(test.list.get());
    const auto read = items.itemsAs<ZenInt4, ZenString>();
    EXPECT_EQ(read.has_value(), test.fits) << test.name;
    if (read) {
      EXPECT_EQ(std::get<0>(*read).getValue(), 7);
      EXPECT_EQ(std::get<1>(*read).toUtf8(), "bob");
    }
  }
  // The list keeps a name because the view below is given only a raw pointer, and a temporary list
  // would be gone before the first read.
  const auto mixedList = makeList(ZenInt4(1), ZenBool(0));
  const QZValueList mixed(mixedList.get());
  EXPECT_NE(mixed.itemAs<ZenBool>(1), nullptr);
  EXPECT_EQ(mixed.itemAs<ZenInt4>(1), nullptr);
  // Index 2 is one past the last of two items and gives null, just as a wrong class does.
  EXPECT_EQ(mixed.itemAs<ZenInt4>(2), nullptr);
}

TEST_F(QZFrameReadingTest, ReadFrameOverPiecesOfTheStream) {
  const std::string notification = FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(5)));
  std::vector<std::string> bytewise;
  for (char byte : notification) {
    bytewise.emplace_back(1, byte);
    bytewise.emplace_back();  // a record without application data between every byte
  }
  // The length field is written lowest byte first, here with one more than the largest length
  // allowed.
  std::string overlong(4, '\0');
  for (int index = 0; index < 4; ++index)
    overlong[index] = static_cast<char>((ZenMessage::kMaxLength + 1) >> (8 * index));

  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<uint8_t> kind;  // nothing: the read throws
    size_t dispatched;
  };
  // A notification with one number is 14 bytes: 4 of length, 2 of kind and code, 3 of list header
  // and 5 for the number. Cutting it at 2 stops inside the length, and at 9 after five of the ten
  // body bytes. An input with nothing to read yet is no error, but one that ends within a frame
  // is.
  const Case cases[] = {
      {"whole notification", {notification}, 2, 1},
      {"byte by byte with empty records", bytewise, 2, 1},
      {"nothing yet", {""}, QZSystem::kNoFrame, 0},
      {"length 0", {std::string(4, '\0')}, 3, 0},
      {"length 4", {bytesOf("04 00 00 00 02 0d 08 00")}, 3, 0},
      {"a call from the server", {FakeSessionServer::frame({0, 13}, *makeList(ZenInt4(1)))}, 0, 0},
      {"unknown kind", {FakeSessionServer::frame({9, 13}, *makeList(ZenInt4(1)))}, 9, 0},
      {"over-long length", {overlong}, std::nullopt, 0},
      {"ended inside the length", {notification.substr(0, 2)}, std::nullopt, 0},
      {"ended inside the body", {notification.substr(0, 9)}, std::nullopt, 0},
  };
  for (const Case& test : cases) {
    // All rows share one listener, so what an earlier row raised must not count for this one.
    listener.seen.clear();
    FakeSessionInput input;
    for (const std::string& piece : test.pieces) input.add(piece);
    std::optional<uint8_t> kind;
    try {
      kind = system->ReadFrame(input, 0, 0);
    } catch (const ZenSocketException&) {
    }
    EXPECT_EQ(kind, test.kind) << test.name;
    system->DispatchNotifications();
    EXPECT_EQ(listener.seen.size(), test.dispatched) << test.name;
  }
}

TEST_F(QZFrameReadingTest, StopDropsQueuedNotifications) {
  FakeSessionInput input;
  input.add(FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(5))));
  ASSERT_EQ(system->ReadFrame(input, 0, 0), 2);
  // The read above returned 2, so a notification was waiting at this point. TearDown stops the
  // system again, so a second Stop has to be harmless.
  system->Stop();
  system->DispatchNotifications();
  EXPECT_TRUE(listener.seen.empty());
}

TEST_F(QZFrameReadingTest, DispatchRaisesEveryQueuedNotificationOldestFirst) {
  FakeSessionInput input;
  for (int value = 1; value <= 3; ++value)
    input.add(FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(value))));
  // Each call takes one frame although the input holds three. Nothing is raised until the single
  // dispatch below empties the queue.
  for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(system->ReadFrame(input, 0, 0), 2);
  system->DispatchNotifications();
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"{ 1 }", "{ 2 }", "{ 3 }"}));
}

TEST_F(QZFrameReadingTest, AnnouncedLengthAloneTakesNoMemoryAheadOfTheBytes) {
  if (!testing_support::AllocationCounter::available()) GTEST_SKIP() << "no allocation hooks in this build";
  // The most a frame may announce, followed by a hundred bytes before the server goes quiet for good.
  std::string field(4, '\0');
  for (int index = 0; index < 4; ++index) field[index] = static_cast<char>(ZenMessage::kMaxLength >> (8 * index));
  FakeSessionInput input;
  input.add(field);
  input.add(std::string(100, 'x'));
  // Created after the input is filled, so that building the test data stays out of the count.
  testing_support::AllocationCounter counter;
  EXPECT_THROW(system->ReadFrame(input, 0, 0), ZenSocketException);
  // Only 104 bytes were fed in. The bound of 262144 bytes leaves room for fixed buffers and the
  // exception, but not for a buffer sized by the announced length.
  EXPECT_LT(counter.allocatedBytes(), 256u * 1024) << "storage grows with the bytes that came";
}
