/*
 * Checks what the whiteboard's object messages do to a document and how they look on the wire. A
 * message is built directly or passed through its own bytes with received, then applied; the tests
 * compare the return value, the object list, the objects' fields and the listener's recorded
 * calls. Reference counts run through all of it: the list takes over an object's reference, a
 * create message holds one of its own, and a delete drops the list's. Frames and bodies are also
 * compared byte by byte.
 */
#include "CListeObjet.h"
#include "CMsgChgAcces.h"
#include "CMsgChgNiveau.h"
#include "CMsgCreate.h"
#include "CMsgDelete.h"
#include "CMsgMove.h"
#include "CMsgMultiDelete.h"
#include "CMsgMultiMove.h"
#include "CMsgMultiObjet.h"
#include "CMsgMultiRescale.h"
#include "CMsgPing.h"
#include "CMsgRescale.h"
#include "CObjetImg.h"
#include "CObjetLigne.h"
#include "CObjetMain.h"
#include "HexBytes.h"
#include "RecordingMessageListener.h"
#include "WhiteBoardFrameReceiver.h"
#include "WhiteBoardRegistry.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardSocketClient.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using wb_test::idAndBody;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr uint64_t kMissingId = 0x0123456789ABCDEF;

// The message as a peer's frame brings it: read back from its own bytes.
template <class M>
std::unique_ptr<M> received(CMessage& message) {
  const std::vector<uint8_t> bytes = idAndBody(message);
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  auto* read = dynamic_cast<M*>(instance.get());
  // Ownership moves only when the cast succeeded. Otherwise instance deletes what was read and the
  // caller gets null.
  if (read) instance.release();
  return std::unique_ptr<M>(read);
}

// Reports its destruction through a flag of the caller, which must therefore outlive the object.
class TracedObject : public CObjetMain {
 public:
  explicit TracedObject(bool& destroyed) : destroyed(destroyed) {}
  ~TracedObject() override { destroyed = true; }

 private:
  bool& destroyed;
};

// An unbound document whose list holds what each test adds, with a listener that keeps what it is told.
class ObjectMessagesTest : public ::testing::Test {
 protected:
  ObjectMessagesTest() { document.messageListener = &listener; }

  // Appended to the list, which takes over the object's reference.
  template <class T>
  T* add(T* object, WbPoint position = {}, WbSize size = {20, 15}) {
    object->setPosition(position);
    object->setSize(size);
    document.getObjects().pushBack(object);
    return object;
  }
  CObjetBase* add(WbPoint position = {}, WbSize size = {20, 15}) { return add(new CObjetMain, position, size); }

  // A copy in list order, front first, so expected orders can be written as plain vectors.
  std::vector<CObjetBase*> objects() {
    const CListeObjet::Objects& list = document.getObjects().getObjects();
    return {list.begin(), list.end()};
  }

  // Returns the calls so far and empties the record, so each check sees only what happened since
  // the last one.
  Calls takeCalls() { return std::exchange(listener.calls, {}); }

  WhiteboardClientDoc document;
  wb_test::RecordingMessageListener listener;
};

TEST_F(ObjectMessagesTest, ReceivedCreateGoesToTheFrontAndIsTold) {
  CObjetBase* first = add();
  CObjetMain sent;
  // The message takes a reference to a local object. Being declared later, it is destroyed first
  // and gives that reference back while the object's own first one remains, so release does not
  // try to delete a local.
  CMsgCreate create(0, &sent);
  std::unique_ptr<CMsgCreate> arrived = received<CMsgCreate>(create);
  ASSERT_NE(arrived, nullptr);
  ASSERT_NE(arrived->getObject(), nullptr);
  EXPECT_EQ(document.apply(*arrived), 1);
  // The received object is a separate instance with the sender's id, and it lands in front of the
  // one already there.
  EXPECT_EQ(objects(), (std::vector<CObjetBase*>{arrived->getObject(), first}));
  EXPECT_EQ(arrived->getObject()->getObjectId(), sent.getObjectId());
  EXPECT_EQ(takeCalls(), Calls{"onCreate"});
  // Its reference is the list's now: applying the message again adds nothing.
  EXPECT_EQ(document.apply(*arrived), 0);
  EXPECT_EQ(objects().size(), 2u);
  EXPECT_EQ(takeCalls(), Calls{});
}

TEST_F(ObjectMessagesTest, CreateBuiltAroundAnObjectHoldsAReference) {
  bool destroyed = false;
  auto* object = new TracedObject(destroyed);
  {
    // The message adds a second reference, so the release below leaves one. The object is
    // destroyed when the message goes out of scope.
    CMsgCreate create(0, object);
    object->release();
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST_F(ObjectMessagesTest, ReceivedCreateNeverAppliedReleasesItsObject) {
  // Left to the sanitizer's leak check.
  CObjetImg image(CByteBuffer(std::vector<uint8_t>(100000, 7).data(), 100000), 0);
  CMsgCreate create(0, &image);
  std::unique_ptr<CMsgCreate> arrived = received<CMsgCreate>(create);
  ASSERT_NE(arrived, nullptr);
  EXPECT_NE(arrived->getObject(), nullptr);
}

// An object that cannot be built does not spoil the message around it: the create is still read,
// has no object, and applying it returns 0 without telling the listener. Registered numbers that
// belong to messages count as unusable too.
TEST_F(ObjectMessagesTest, CreateWithoutADrawingObjectHasNone) {
  const struct {
    const char* name;
    std::vector<uint8_t> afterPrefix;
  } cases[] = {
      {"unregistered type 999", {0xE7, 0x03, 0x00, 0x00}},
      {"a message id: a create inside a create", {123, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 12, 0, 0, 0}},
      {"a ping id", {5, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The prefix is message id 123, a zero field and whiteboard id 5. Each case supplies the
    // object's type number and whatever follows it.
    std::vector<uint8_t> bytes = testing_support::hexBytes("7b 00 00 00 00 00 00 00 05 00 00 00");
    bytes.insert(bytes.end(), testCase.afterPrefix.begin(), testCase.afterPrefix.end());
    MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
    std::unique_ptr<Serializable> instance;
    readById(archive, instance);
    auto* create = dynamic_cast<CMsgCreate*>(instance.get());
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->getObject(), nullptr);
    EXPECT_EQ(document.apply(*create), 0);
    EXPECT_EQ(takeCalls(), Calls{});
  }
}

TEST_F(ObjectMessagesTest, CreateWhoseObjectEndsEarlyIsDropped) {
  CObjetMain sent;
  CMsgCreate create(0, &sent);
  std::vector<uint8_t> bytes = idAndBody(create);
  // Cutting the last byte makes a known object end too soon. Unlike an unknown type, this drops
  // the whole message and not just its object.
  bytes.pop_back();
  MessageMemoryArchive archive = MessageMemoryArchive::forReading(bytes);
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  EXPECT_EQ(instance, nullptr);
}

TEST_F(ObjectMessagesTest, UnknownObjectTypeIsConsumedAndTheNextFrameRead) {
  struct Sink : whiteboard::WhiteBoardFrameReceiver::Sink {
    void onProgress(const whiteboard::ProgressEvent&) override {}
    void onMessage(CMessage& message) override {
      auto* create = dynamic_cast<CMsgCreate*>(&message);
      seen.push_back(std::to_string(message.getId()) + (create && !create->getObject() ? " without object" : ""));
    }
    std::vector<std::string> seen;
  } sink;
  // The length in front of each frame counts its own 4 bytes. The first is 0x14 = 20: length, id
  // 123, zero, whiteboard 5 and type 999. The second is a 12-byte message with id 5, which is
  // found only if the first frame was consumed to its exact end.
  const std::vector<uint8_t> stream = testing_support::hexBytes(
      "14 00 00 00 7b 00 00 00 00 00 00 00 05 00 00 00 e7 03 00 00"
      "0c 00 00 00 05 00 00 00 00 00 00 00");
  whiteboard::WhiteBoardFrameReceiver receiver;
  unsigned char* region;
  uint64_t room;
  // The receiver lends its own buffer: the bytes are copied into the region, commit says how many
  // arrived, and decode then hands each complete frame to the sink.
  receiver.reserve(region, room);
  std::copy(stream.begin(), stream.end(), region);
  receiver.commit(stream.size());
  receiver.decode(sink);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"123 without object", "5"}));
}

TEST_F(ObjectMessagesTest, ImageCreateFrameByteForByte) {
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  auto* image = new CObjetImg(CByteBuffer(jpeg.data(), static_cast<uint32_t>(jpeg.size())), 0);
  image->setPosition({10, -2});
  image->setSize({640, 480});
  CMsgCreate create(0, image);
  // The message's reference keeps the image alive, so the pointer may still be used below.
  image->release();
  create.setWhiteboardId(0x01020304);

  // The id and the creation time differ on each run, so their bytes are taken from the object and
  // set into the fixed text.
  const std::vector<uint8_t> objectId = wb_test::writtenBy([&](Serializer& s) { s.writeU64(image->getObjectId()); });
  const std::vector<uint8_t> time = wb_test::writtenBy([&](Serializer& s) { s.writeU32(image->getCreationTime()); });
  // The length 4e is 78: 20 bytes up to and including the object type, 8 for the object id, 8 zero
  // bytes, 8 each for position and size, 4 for access, 4 for the time, 9 for "Image" with its
  // length, 8 for the contents with theirs, and 1 closing byte. The -2 appears as fe ff ff ff.
  const std::string expected = "4e 00 00 00 7b 00 00 00 00 00 00 00 04 03 02 01 0b 00 00 00 " +
                               testing_support::hexOf(objectId) +
                               " 00 00 00 00 00 00 00 00 0a 00 00 00 fe ff ff ff 80 02 00 00 e0 01 00 00 00 00 00 00 " +
                               testing_support::hexOf(time) + " 05 00 00 00 49 6d 61 67 65 04 00 00 00 ff d8 ff d9 00";
  const MessageMemoryArchive frame = whiteboard::WhiteBoardSocketClient::buildFrame(create);
  EXPECT_EQ(testing_support::hexOf({frame.getData(), frame.getSize()}), expected);
}

TEST_F(ObjectMessagesTest, RescaleSetsAnAbsoluteSizeWithItsMinimum) {
  const struct {
    WbSize size;
    WbSize expected;
  } cases[] = {
      {{5, -30}, {20, 30}},
      {{300, 400}, {300, 400}},
      {{kMin, kMax}, {kMax, kMax}},
  };
  // One object serves all cases. The size in the message replaces the old one, so no case depends
  // on the size left by the one before.
  CObjetBase* object = add({0, 0}, {50, 50});
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testing::Message() << testCase.size.width << " x " << testCase.size.height);
    CMsgRescale rescale(0, object->getObjectId(), testCase.size);
    EXPECT_EQ(document.apply(rescale), 1);
    EXPECT_EQ(object->getSize(), testCase.expected);
    EXPECT_EQ(takeCalls(), Calls{"onRescale"});
  }
}

TEST_F(ObjectMessagesTest, SingleObjectMessagesOnAMissingIdChangeNothing) {
  CObjetBase* object = add({1, 2}, {30, 40});
  object->setAccess(3);
  CMsgDelete deletion(0, kMissingId);
  CMsgMove move(0, kMissingId, {9, 9});
  CMsgRescale rescale(0, kMissingId, {90, 90});
  CMsgChgNiveau level(0, kMissingId, 1);
  CMsgChgAcces access(0, kMissingId, 7);
  // With an id that no object has, each of these returns 0, stays silent and leaves list and
  // object alone. The messages that name several objects behave differently: they skip such an id
  // and still return 1.
  for (CWhiteBoardMessage* message : std::vector<CWhiteBoardMessage*>{&deletion, &move, &rescale, &level, &access}) {
    SCOPED_TRACE(message->getId());
    EXPECT_EQ(document.apply(*message), 0);
    EXPECT_EQ(takeCalls(), Calls{});
    EXPECT_EQ(objects(), std::vector<CObjetBase*>{object});
    EXPECT_EQ(object->getPosition(), (WbPoint{1, 2}));
    EXPECT_EQ(object->getSize(), (WbSize{30, 40}));
    EXPECT_EQ(object->getAccess(), 3);
  }
}

TEST_F(ObjectMessagesTest, MoveAndAccessSetTheirValues) {
  CObjetBase* object = add({1, 2});
  // Positions are not limited, so even the lowest 32-bit value is stored as given. Negative access
  // values are kept as well.
  CMsgMove move(0, object->getObjectId(), {kMin, -7});
  EXPECT_EQ(document.apply(move), 1);
  EXPECT_EQ(object->getPosition(), (WbPoint{kMin, -7}));
  CMsgChgAcces access(0, object->getObjectId(), -5);
  EXPECT_EQ(document.apply(access), 1);
  EXPECT_EQ(object->getAccess(), -5);
  EXPECT_EQ(takeCalls(), (Calls{"onMove", "onChgAcces"}));
}

TEST_F(ObjectMessagesTest, LevelMovesToTheEndOrTheFront) {
  CObjetBase* a = add();
  CObjetBase* b = add();
  CObjetBase* c = add();
  // The cases build on each other: the first moves a to the end, and the second brings it back
  // from there to the front. Only levels 0 and 1 are accepted; others return 0 and leave the order
  // alone.
  const struct {
    const char* name;
    CObjetBase* object;
    int32_t level;
    int result;
    std::vector<CObjetBase*> expected;
    Calls calls;
  } cases[] = {
      {"level 1 on the first", a, 1, 1, {b, c, a}, {"onChgNiveau"}},
      {"level 0 on the last", a, 0, 1, {a, b, c}, {"onChgNiveau"}},
      {"level 2", b, 2, 0, {a, b, c}, {}},
      {"level -1", b, -1, 0, {a, b, c}, {}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    CMsgChgNiveau level(0, testCase.object->getObjectId(), testCase.level);
    EXPECT_EQ(document.apply(level), testCase.result);
    EXPECT_EQ(objects(), testCase.expected);
    EXPECT_EQ(takeCalls(), testCase.calls);
  }
}

TEST_F(ObjectMessagesTest, DeleteTakesTheObjectFromBothListsAndDestroysIt) {
  bool destroyed = false;
  CObjetBase* kept = add();
  CObjetBase* object = add(new TracedObject(destroyed));
  // The object stands in both lists but was given no further reference. The delete must clear both
  // entries and drop the reference once, or the second list would keep a dangling pointer.
  document.getSecondaryObjects().pushBack(object);
  CMsgDelete deletion(0, object->getObjectId());
  EXPECT_EQ(document.apply(deletion), 1);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(objects(), std::vector<CObjetBase*>{kept});
  EXPECT_TRUE(document.getSecondaryObjects().isEmpty());
  EXPECT_EQ(takeCalls(), Calls{"onDelete"});
}

TEST_F(ObjectMessagesTest, DeletedObjectStillBeingSentLivesOn) {
  bool destroyed = false;
  CObjetBase* object = add(new TracedObject(destroyed));
  // The pending create holds its own reference, so the delete takes the object out of the list
  // without destroying it. It is destroyed when this message leaves scope, while the flag declared
  // earlier still exists.
  CMsgCreate sending(0, object);
  CMsgDelete deletion(0, object->getObjectId());
  EXPECT_EQ(document.apply(deletion), 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(sending.getObject()->getObjectId(), deletion.getObjectId());
}

TEST_F(ObjectMessagesTest, MultiDeleteSkipsMissingIdsAndTellsOnce) {
  bool firstDestroyed = false;
  bool secondDestroyed = false;
  CObjetBase* first = add(new TracedObject(firstDestroyed));
  CObjetBase* kept = add();
  CObjetBase* second = add(new TracedObject(secondDestroyed));
  document.getSecondaryObjects().pushBack(second);
  // The unknown id stands between two known ones, so the test also shows that the loop goes on
  // after a miss. The listener hears of the whole message once, not once per object.
  CMsgMultiDelete deletion(0, {first->getObjectId(), kMissingId, second->getObjectId()});
  EXPECT_EQ(document.apply(deletion), 1);
  EXPECT_TRUE(firstDestroyed);
  EXPECT_TRUE(secondDestroyed);
  EXPECT_EQ(objects(), std::vector<CObjetBase*>{kept});
  EXPECT_TRUE(document.getSecondaryObjects().isEmpty());
  EXPECT_EQ(takeCalls(), Calls{"onMultiDelete"});

  CMsgMultiDelete nothingFound(0, {kMissingId});
  // Even with no object found the result is 1 and the listener is told, unlike a single delete of
  // an unknown id.
  EXPECT_EQ(document.apply(nothingFound), 1);
  EXPECT_EQ(takeCalls(), Calls{"onMultiDelete"});
}

TEST_F(ObjectMessagesTest, MultiMoveAddsTheOffsetWrappingAt32Bits) {
  // The sums wrap at 32 bits: the largest value plus 1 gives the lowest, and twice the largest
  // gives -2. Signed overflow is undefined in C++, so the addition must not be done in plain
  // signed arithmetic.
  const struct {
    const char* name;
    WbPoint position;
    WbPoint offset;
    WbPoint expected;
  } cases[] = {
      {"ordinary", {0, 0}, {10, -5}, {10, -5}},
      {"ordinary, further", {100, 100}, {10, -5}, {110, 95}},
      {"past the top", {kMax, kMin}, {1, -1}, {kMin, kMax}},
      {"largest offsets", {kMax, kMax}, {kMax, kMax}, {-2, -2}},
      {"lowest offsets", {kMin, -1}, {kMin, kMin}, {0, kMax}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Objects from earlier cases stay in the list, but the message names only the new one.
    CObjetBase* object = add(testCase.position);
    CMsgMultiMove move(0, {object->getObjectId(), kMissingId}, testCase.offset);
    EXPECT_EQ(document.apply(move), 1);
    EXPECT_EQ(object->getPosition(), testCase.expected);
    EXPECT_EQ(takeCalls(), Calls{"onMultiMove"});
  }
}

TEST_F(ObjectMessagesTest, MultiMoveMovesEveryObjectNamed) {
  CObjetBase* a = add({0, 0});
  CObjetBase* b = add({100, 100});
  CObjetBase* untouched = add({5, 5});
  CMsgMultiMove move(0, {a->getObjectId(), b->getObjectId(), kMissingId}, {10, -5});
  EXPECT_EQ(document.apply(move), 1);
  EXPECT_EQ(a->getPosition(), (WbPoint{10, -5}));
  EXPECT_EQ(b->getPosition(), (WbPoint{110, 95}));
  EXPECT_EQ(untouched->getPosition(), (WbPoint{5, 5}));
  EXPECT_EQ(takeCalls(), Calls{"onMultiMove"});
}

TEST_F(ObjectMessagesTest, MultiRescaleScalesFromTheCurrentSize) {
  const float nan = std::nanf("");
  // Size times factor loses its fraction and sign and is then held between the minimum and the
  // largest integer: 101 x 0.5 = 50.5 gives 50, and 100 x 0.1 = 10 gives 20. Finite factors are
  // accepted even when the product exceeds a float. One factor that is infinite or not a number
  // refuses the message, so the other side stays unchanged too.
  const struct {
    const char* name;
    WbSize size;
    float x;
    float y;
    int result;
    WbSize expected;
  } cases[] = {
      {"half and double", {101, 15}, 0.5f, 2.0f, 1, {50, 30}},
      {"below the minimum", {100, 100}, 0.1f, 0.1f, 1, {20, 15}},
      {"negative factor", {50, 40}, -1.0f, 1.0f, 1, {50, 40}},
      {"huge factor", {100, 100}, 1e30f, 1e30f, 1, {kMax, kMax}},
      {"huge negative factor", {100, 100}, -1e30f, 3e9f, 1, {kMax, kMax}},
      {"product beyond a float", {100, 100}, std::numeric_limits<float>::max(), 1.0f, 1, {kMax, 100}},
      {"not a number", {100, 100}, nan, 1.0f, 0, {100, 100}},
      {"infinite", {100, 100}, 1.0f, kInfinity, 0, {100, 100}},
      {"minus infinity", {100, 100}, -kInfinity, 1.0f, 0, {100, 100}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    CObjetBase* object = add({}, testCase.size);
    CMsgMultiRescale rescale(0, {object->getObjectId(), kMissingId}, testCase.x, testCase.y);
    // The factors pass through their bytes first, so the special values are checked as they would
    // arrive from a peer.
    std::unique_ptr<CMsgMultiRescale> arrived = received<CMsgMultiRescale>(rescale);
    ASSERT_NE(arrived, nullptr);
    EXPECT_EQ(document.apply(*arrived), testCase.result);
    EXPECT_EQ(object->getSize(), testCase.expected);
    EXPECT_EQ(takeCalls(), testCase.result ? Calls{"onMultiRescale"} : Calls{});
  }
}

TEST_F(ObjectMessagesTest, MultiRescaleOfALineMovesItsEnds) {
  auto* line = add(new CObjetLigne, {10, 10}, {40, 30});
  // Set after add, because setting the position or size moves the ends.
  line->setEnds({10, 10}, {50, 40});
  CMsgMultiRescale rescale(0, {line->getObjectId()}, 2.5f, 0.5f);
  EXPECT_EQ(document.apply(rescale), 1);
  EXPECT_EQ(line->getSize(), (WbSize{100, 15}));
  EXPECT_EQ(line->getEnd(0), (WbPoint{10, 10}));
  // The new size is 40 x 2.5 = 100 by 30 x 0.5 = 15, and the second end is the position plus that:
  // 10 + 100 = 110 and 10 + 15 = 25.
  EXPECT_EQ(line->getEnd(1), (WbPoint{110, 25}));
}

TEST_F(ObjectMessagesTest, TwoCreatesOfOneIdThenAMoveMovesTheNewer) {
  CObjetMain sent;
  CMsgCreate create(0, &sent);
  // Both are read from the same bytes, so they carry two separate objects with one id.
  std::unique_ptr<CMsgCreate> older = received<CMsgCreate>(create);
  std::unique_ptr<CMsgCreate> newer = received<CMsgCreate>(create);
  EXPECT_EQ(document.apply(*older), 1);
  EXPECT_EQ(document.apply(*newer), 1);
  EXPECT_EQ(objects(), (std::vector<CObjetBase*>{newer->getObject(), older->getObject()}));
  // Creates go to the front and the search finds the newer object first, so the older one stays at
  // (0, 0).
  CMsgMove move(0, sent.getObjectId(), {70, 80});
  EXPECT_EQ(document.apply(move), 1);
  EXPECT_EQ(newer->getObject()->getPosition(), (WbPoint{70, 80}));
  EXPECT_EQ(older->getObject()->getPosition(), (WbPoint{0, 0}));
}

TEST_F(ObjectMessagesTest, BareMultiObjectMessageChangesNothing) {
  CObjetBase* object = add({3, 4});
  // The plain form carries only ids. It can be sent and read back as message 133, but applying it
  // returns 0 and tells nobody.
  CMsgMultiObjet bare(0, {object->getObjectId()});
  std::unique_ptr<CMsgMultiObjet> arrived = received<CMsgMultiObjet>(bare);
  ASSERT_NE(arrived, nullptr);
  EXPECT_EQ(arrived->getId(), 133u);
  EXPECT_EQ(document.apply(*arrived), 0);
  EXPECT_EQ(objects(), std::vector<CObjetBase*>{object});
  EXPECT_EQ(takeCalls(), Calls{});
}

TEST_F(ObjectMessagesTest, WithoutAListenerTheChangeIsMade) {
  document.messageListener = nullptr;
  CObjetBase* object = add();
  // With no listener set, the move is still made and still returns 1; only the notification is
  // left out.
  CMsgMove move(0, object->getObjectId(), {5, 6});
  EXPECT_EQ(document.apply(move), 1);
  EXPECT_EQ(object->getPosition(), (WbPoint{5, 6}));
}

TEST_F(ObjectMessagesTest, BodiesOnTheWire) {
  CMsgMove move(1, 0x0807060504030201, {-1, 2});
  move.setWhiteboardId(9);
  // The ids are written sorted and without repeats: 9, 5, 9 becomes a count of 2 followed by 5 and
  // 9.
  CMsgMultiRescale rescale(1, {9, 5, 9}, 0.5f, -2.0f);
  CMsgChgNiveau level(0, 3, 1);
  // Numbers are little-endian: the 64-bit id 0x0807060504030201 appears as 01 to 08, and 0.5f,
  // which is 0x3f000000, ends in 3f. Each body starts with the message id, the constructor's first
  // argument and the whiteboard id, 4 bytes each.
  const struct {
    CMessage* message;
    const char* expected;
  } cases[] = {
      {&move, "7e 00 00 00 01 00 00 00 09 00 00 00 01 02 03 04 05 06 07 08 ff ff ff ff 02 00 00 00"},
      {&rescale,
       "87 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 05 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
       "00 00 00 3f 00 00 00 c0"},
      {&level, "82 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 01 00 00 00"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.message->getId());
    EXPECT_EQ(testing_support::hexOf(idAndBody(*testCase.message)), testCase.expected);
  }
}

}  // namespace
