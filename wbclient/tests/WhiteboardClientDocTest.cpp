/*
 * Runs client documents against a live manager and a connection that records the frames written to
 * it. Documents and sessions post messages, the manager's thread writes them, and the tests read
 * ids and fields back from the raw bytes; the other way, dispatch plays messages in as if a peer
 * had sent them. A connection both finds documents by whiteboard id and keeps them alive, so many
 * tests are about who deletes a document, how often, and whether its departure is announced. As
 * writing happens on another thread, a marker message is used to wait for it.
 */
#include <boost/endian/conversion.hpp>
#include "CListeObjet.h"
#include "CMsgCameraFlash.h"
#include "CMsgCameraReady.h"
#include "CMsgCameraRotate.h"
#include "CMsgCameraSwitch.h"
#include "CMsgCameraZoom.h"
#include "CMsgCreate.h"
#include "CMsgPing.h"
#include "CMsgWbAttach.h"
#include "CMsgWbDetach.h"
#include "CObjetMain.h"
#include "FakeDocument.h"
#include "RecordingConnection.h"
#include "TestSupport.h"
#include "WhiteBoardRegistry.h"
#include "WhiteBoardSession.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::waitUntil;
using wb_test::Journal;
using wb_test::Lines;
using wb_test::RecordingConnection;
using whiteboard::WhiteBoardClientSession;
using whiteboard::WhiteBoardManager;
using Frame = RecordingConnection::Frame;

// Does no bounds check: the frame must hold four bytes from the offset on, which is why the tests
// assert the message ids before they read fields.
uint32_t u32At(const Frame& frame, size_t offset) { return boost::endian::load_little_u32(frame.data() + offset); }

uint64_t u64At(const Frame& frame, size_t offset) { return boost::endian::load_little_u64(frame.data() + offset); }

// Frames start with length and message id; whiteboard messages, attach and detach carry a whiteboard id at 12.
uint32_t idOf(const Frame& frame) { return u32At(frame, 4); }
uint32_t whiteboardIdOf(const Frame& frame) { return u32At(frame, 12); }
// After the create's object type id.
uint64_t createdObjectIdOf(const Frame& frame) { return u64At(frame, 20); }
// The name's byte count stands at 16 and its characters from 20 on, so "Board" has a 5 there and
// fills bytes 20 to 24.
std::string attachedNameOf(const Frame& frame) { return {frame.begin() + 20, frame.begin() + 20 + u32At(frame, 16)}; }

// A create for the whiteboard id as a peer's frame brings it, owning a new object.
std::unique_ptr<CMsgCreate> receivedCreate(uint32_t whiteboardId) {
  auto* object = new CObjetMain;
  CMsgCreate create(0, object);
  // The message has its own reference by now, so this leaves it as the object's sole holder.
  object->release();
  create.setWhiteboardId(whiteboardId);
  MessageMemoryArchive written = MessageMemoryArchive::forWriting(256);
  // No frame length is written, as readById starts directly at the message id.
  written.writeU32(create.getId());
  create.serialize(written);
  // Reading back gives a message with an object built from bytes, sharing nothing with the one
  // written above.
  MessageMemoryArchive archive = MessageMemoryArchive::forReading({written.getData(), written.getSize()});
  std::unique_ptr<Serializable> instance;
  readById(archive, instance);
  return std::unique_ptr<CMsgCreate>(dynamic_cast<CMsgCreate*>(instance.release()));
}

class TracedDocument : public WhiteboardClientDoc {
 public:
  TracedDocument(Journal& journal, std::string name) : journal(journal), name(std::move(name)) {}
  // Writes to the journal when destroyed, so the journal must outlive every traced document,
  // including those the connection deletes at the end of a test.
  ~TracedDocument() override { journal.push_back("delete " + name); }

 private:
  Journal& journal;
  std::string name;
};

class TracedMessage : public CWhiteBoardMessage {
 public:
  // The flag must outlive the message, which is why the tests check it within the scope that
  // declares it.
  explicit TracedMessage(bool& destroyed) : destroyed(destroyed) {}
  ~TracedMessage() override { destroyed = true; }

 private:
  bool& destroyed;
};

// A running manager and a connection without a socket, whose frames are what the manager's thread wrote.
class WhiteboardClientDocTest : public ::testing::Test {
 protected:
  WhiteboardClientDocTest() {
    WhiteBoardManager::createInstance();
    manager = WhiteBoardManager::getInstance();
    manager->setName("Dr Lambert");
  }
  ~WhiteboardClientDocTest() override {
    // Lets go of the connection, and with it the documents it keeps, while the manager still
    // exists.
    connection.reset();
    WhiteBoardManager::destroyInstance();
  }

  // Everything posted since the last marker: it is written before this one.
  std::vector<Frame> framesUpToAMarker() {
    // The ping acts as the marker: posts are written in order, so once it is the last frame, all
    // earlier ones are recorded too. This works as long as no test sends a ping itself or posts
    // from elsewhere meanwhile.
    manager->post(new CMsgPing, connection);
    EXPECT_TRUE(waitUntil([&] {
      const std::vector<Frame> frames = connection->frames();
      return !frames.empty() && idOf(frames.back()) == CMsgPing::kId;
    }));
    // Taking empties the record, so the next call returns just what was posted after this one.
    std::vector<Frame> frames = connection->take();
    frames.pop_back();
    return frames;
  }
  std::vector<uint32_t> idsOf(const std::vector<Frame>& frames) {
    std::vector<uint32_t> ids;
    for (const Frame& frame : frames) ids.push_back(idOf(frame));
    return ids;
  }
  // Closed as the reading thread reports it: every document and participant listener is told.
  void closeConnection() {
    connection->dispatch({whiteboard::DispatchKey::kAllWhiteboards, whiteboard::DispatchKey::kSocketClosed}, nullptr);
  }

  // The overload is chosen by the static type of the message: participant messages go out under
  // the key for all whiteboards, whiteboard messages under the id they carry.
  void receive(CParticipantMessage& message) {
    connection->dispatch({whiteboard::DispatchKey::kAllWhiteboards, whiteboard::DispatchKey::kParticipantMessage},
                         &message);
  }
  void receive(CWhiteBoardMessage& message) {
    connection->dispatch({static_cast<int32_t>(message.getWhiteboardId()), whiteboard::DispatchKey::kWhiteBoardMessage},
                         &message);
  }

  // Declared before the connection and thus destroyed after it, so documents deleted along with
  // the connection still have a journal to write to.
  Journal journal;
  WhiteBoardManager* manager = nullptr;
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
};

TEST_F(WhiteboardClientDocTest, AttachAnnouncesTheDocumentThenItsObjectsBackToFront) {
  // Not deleted here: once attached, the document is kept by the connection, which deletes it.
  auto* document = new WhiteboardClientDoc;
  document->setName("Board");
  std::vector<CObjetBase*> objects;
  for (int index = 0; index < 3; ++index) {
    objects.push_back(new CObjetMain);
    // A nonzero access to start with, so that the 0 expected after the attach is a real change.
    objects.back()->setAccess(4);
    document->getObjects().pushBack(objects.back());
  }
  EXPECT_EQ(document->attach(connection), 1);
  EXPECT_TRUE(document->isConnected());
  EXPECT_EQ(connection->findListener(document->getWhiteboardId()), document);

  const std::vector<Frame> frames = framesUpToAMarker();
  // 132 is the attach and 123 a create, one for each object.
  ASSERT_EQ(idsOf(frames), (std::vector<uint32_t>{132, 123, 123, 123}));
  EXPECT_EQ(whiteboardIdOf(frames[0]), document->getWhiteboardId());
  EXPECT_EQ(attachedNameOf(frames[0]), "Board");
  for (size_t index = 1; index < 4; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(whiteboardIdOf(frames[index]), document->getWhiteboardId());
    // The last object in the list is sent first: frame 1 holds objects[2] and frame 3 holds
    // objects[0].
    EXPECT_EQ(createdObjectIdOf(frames[index]), objects[3 - index]->getObjectId());
    EXPECT_EQ(objects[3 - index]->getAccess(), 0);
  }
}

TEST_F(WhiteboardClientDocTest, AttachWithoutAConnectionChangesNothing) {
  // May live on the stack because it is never bound, so no connection will try to delete it.
  WhiteboardClientDoc document;
  EXPECT_EQ(document.attach(nullptr), 0);
  EXPECT_FALSE(document.isConnected());
  EXPECT_EQ(document.getWhiteboardId(), 0u);
  EXPECT_TRUE(framesUpToAMarker().empty());
}

TEST_F(WhiteboardClientDocTest, SendWhileUnboundReleasesTheMessage) {
  auto* document = new WhiteboardClientDoc;
  {
    bool destroyed = false;
    // An unbound document has nowhere to send to, yet it still takes over the message and must
    // free it before returning.
    document->send(new TracedMessage(destroyed));
    EXPECT_TRUE(destroyed);
  }
  document->bindSocket(connection, 12);
  // Closing unbinds the document and clears its entry; a later send has to behave as it did before
  // the first bind.
  closeConnection();
  EXPECT_FALSE(document->isConnected());
  EXPECT_EQ(connection->findListener(12), nullptr);
  {
    bool destroyed = false;
    document->send(new TracedMessage(destroyed));
    EXPECT_TRUE(destroyed);
  }
  EXPECT_TRUE(framesUpToAMarker().empty());
}

TEST_F(WhiteboardClientDocTest, DestroyingABoundDocumentAnnouncesItsDeparture) {
  auto* bound = new WhiteboardClientDoc;
  bound->bindSocket(connection, 0x0A0B0C0D);
  delete bound;
  EXPECT_TRUE(connection->getListeners().empty());
  // The counterpart: a document that was never bound goes without a frame, so the single 156 below
  // belongs to the bound one.
  delete new WhiteboardClientDoc;

  const std::vector<Frame> frames = framesUpToAMarker();
  ASSERT_EQ(idsOf(frames), std::vector<uint32_t>{156});
  // A detach is the 12 bytes of length, id and sender followed by the whiteboard id.
  EXPECT_EQ(frames[0].size(), 16u);
  EXPECT_EQ(whiteboardIdOf(frames[0]), 0x0A0B0C0Du);
}

TEST_F(WhiteboardClientDocTest, DetachAnnouncesOnceAndUnbinds) {
  auto* document = new WhiteboardClientDoc;
  document->bindSocket(connection, 21);
  document->getObjects().pushBack(new CObjetMain);
  document->getObjects().getObjects().front()->setAccess(2);
  EXPECT_EQ(document->detach(), 1);
  // The second call also returns 1 but posts nothing, as the single 156 below shows.
  EXPECT_EQ(document->detach(), 1);
  EXPECT_FALSE(document->isConnected());
  // The id survives the detach; what ends is the connection and the access of the objects, reset
  // from 2 to 0.
  EXPECT_EQ(document->getWhiteboardId(), 21u);
  EXPECT_EQ(document->getObjects().getObjects().front()->getAccess(), 0);
  EXPECT_EQ(idsOf(framesUpToAMarker()), std::vector<uint32_t>{156});
  delete document;
}

TEST_F(WhiteboardClientDocTest, IdsOfOneSecondDifferInTheCounterOnly) {
  uint32_t first;
  uint32_t second;
  // Drawn again should the second turn between the two.
  for (int attempt = 0; attempt < 5; ++attempt) {
    first = generateWhiteboardId();
    second = generateWhiteboardId();
    if ((first & 0xFFFFFF) == (second & 0xFFFFFF)) break;
  }
  EXPECT_EQ(first & 0xFFFFFF, second & 0xFFFFFF);
  // The top byte counts up by one per id and wraps, so 0xFF is followed by 0x00; without the mask
  // the expected value would be 0x100.
  EXPECT_EQ(second >> 24, ((first >> 24) + 1) & 0xFF);
  // The three lower bytes are bounded like a time of day: below 61, which leaves room for a leap
  // second, then below 60 and below 24.
  EXPECT_LT(first & 0xFF, 61u);
  EXPECT_LT((first >> 8) & 0xFF, 60u);
  EXPECT_LT((first >> 16) & 0xFF, 24u);
}

TEST_F(WhiteboardClientDocTest, IdCounterIsSafeOnSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kIdsEach = 64;
  // Sized before the threads start, so the outer vector never moves and each thread appends to its
  // own inner one without a lock.
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread)
    threads.emplace_back([&drawn, thread] {
      for (int index = 0; index < kIdsEach; ++index) drawn[thread].push_back(generateWhiteboardId() >> 24);
    });
  for (std::thread& thread : threads) thread.join();
  // 256 draws take every counter value once.
  std::set<uint32_t> counters;
  for (const auto& values : drawn) counters.insert(values.begin(), values.end());
  // The counter has 8 bits and 4 times 64 draws make 256, so from any starting value each one
  // comes up exactly once. An increment lost between threads would repeat a value and leave the
  // set smaller.
  EXPECT_EQ(counters.size(), 256u);
}

TEST_F(WhiteboardClientDocTest, OpenedDocumentKeepsItsIdAndNameAndStampsItsSends) {
  auto session = std::make_unique<WhiteBoardClientSession>(*manager, 1, connection);
  session->openDocument(77, "Board");
  auto* document = dynamic_cast<WhiteboardClientDoc*>(connection->findListener(77));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->getName(), "Board");
  EXPECT_EQ(document->getWhiteboardId(), 77u);
  // Opening a document that exists at the peer is not announced; contrast this with
  // createDocument, which sends an attach.
  EXPECT_TRUE(framesUpToAMarker().empty());

  CObjetMain object;
  document->send(new CMsgCreate(0, &object));
  const std::vector<Frame> frames = framesUpToAMarker();
  ASSERT_EQ(idsOf(frames), std::vector<uint32_t>{123});
  // The message was built without a whiteboard id; sending it through the document fills in 77.
  EXPECT_EQ(whiteboardIdOf(frames[0]), 77u);
}

TEST_F(WhiteboardClientDocTest, CreatedDocumentIsNamedAfterTheParticipantAndAttached) {
  auto session = std::make_unique<WhiteBoardClientSession>(*manager, 1, connection);
  session->createDocument();
  const std::map<uint32_t, CWhiteBoardDoc*> documents = connection->getListeners();
  ASSERT_EQ(documents.size(), 1u);
  // The expected name is the one the fixture gave the manager.
  EXPECT_EQ(documents.begin()->second->getName(), "Dr Lambert");
  const std::vector<Frame> frames = framesUpToAMarker();
  ASSERT_EQ(idsOf(frames), std::vector<uint32_t>{132});
  EXPECT_EQ(whiteboardIdOf(frames[0]), documents.begin()->first);
  EXPECT_EQ(attachedNameOf(frames[0]), "Dr Lambert");
}

TEST_F(WhiteboardClientDocTest, SessionWithoutAConnectionMakesNoDocument) {
  // With no connection, both calls must return without creating or posting anything.
  WhiteBoardClientSession session(*manager, 1, nullptr);
  session.openDocument(77, "Board");
  session.createDocument();
  EXPECT_TRUE(framesUpToAMarker().empty());
}

TEST_F(WhiteboardClientDocTest, ConnectionDeletesTheDocumentsItKeepsOnce) {
  auto* displaced = new TracedDocument(journal, "displaced");
  auto* newer = new TracedDocument(journal, "newer");
  auto* closed = new TracedDocument(journal, "closed");
  auto* deletedElsewhere = new TracedDocument(journal, "deleted elsewhere");
  displaced->bindSocket(connection, 77);
  // Binding a second document to 77 takes over the lookup, but the first stays bound and remains
  // in the connection's keeping.
  newer->bindSocket(connection, 77);
  closed->bindSocket(connection, 5);
  deletedElsewhere->bindSocket(connection, 9);
  EXPECT_EQ(connection->findListener(77), newer);

  // Deleting a bound document elsewhere must also remove it from what the connection keeps, or it
  // would be deleted a second time later.
  delete deletedElsewhere;
  EXPECT_EQ(journal.take(), Lines{"delete deleted elsewhere"});
  closeConnection();
  EXPECT_TRUE(connection->getListeners().empty());
  EXPECT_FALSE(closed->isConnected());
  // The displaced document is no longer a listener for its id, so the close does not reach it.
  EXPECT_TRUE(displaced->isConnected());
  // One detach, from the document deleted while its connection lived.
  EXPECT_EQ(idsOf(framesUpToAMarker()), std::vector<uint32_t>{156});

  // Watched through a weak pointer because the manager's thread may hold the connection a little
  // longer than the test does.
  const std::weak_ptr<RecordingConnection> gone = connection;
  connection.reset();
  EXPECT_TRUE(waitUntil([&] { return gone.expired(); }));
  Lines deleted = journal.take();
  // The order in which the connection deletes its documents is not part of the test, so the lines
  // are sorted first.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (Lines{"delete closed", "delete displaced", "delete newer"}));
}

TEST_F(WhiteboardClientDocTest, DocumentMovedToAnotherConnectionLeavesTheFirst) {
  auto other = std::make_shared<RecordingConnection>();
  auto* document = new TracedDocument(journal, "moved");
  document->bindSocket(other, 3);
  // Binding elsewhere must take the document out of the first connection's keeping as well as its
  // lookup; otherwise the reset below would delete it and leave a traced line.
  document->bindSocket(connection, 4);
  EXPECT_TRUE(other->getListeners().empty());
  other.reset();
  EXPECT_EQ(journal.take(), Lines{});
  EXPECT_EQ(connection->findListener(4), document);
}

TEST_F(WhiteboardClientDocTest, ReceivedAttachOpensAndDetachUnbindsTheDocument) {
  auto session = std::make_unique<WhiteBoardClientSession>(*manager, 1, connection);
  CMsgWbAttach attach(77, "Board");
  receive(attach);
  auto* document = dynamic_cast<WhiteboardClientDoc*>(connection->findListener(77));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->getName(), "Board");
  receive(*receivedCreate(77));
  EXPECT_EQ(document->getObjects().getObjects().size(), 1u);

  CMsgWbDetach unknown(5);
  // A detach for an id nobody has must leave the document on 77 alone.
  receive(unknown);
  EXPECT_EQ(connection->findListener(77), document);
  CMsgWbDetach detach(77);
  receive(detach);
  EXPECT_EQ(connection->findListener(77), nullptr);
  // Still valid to use: unbinding removes the document from the lookup but does not delete it.
  EXPECT_FALSE(document->isConnected());
  receive(*receivedCreate(77));
  // The second create finds no listener for 77, so the count stays at 1.
  EXPECT_EQ(document->getObjects().getObjects().size(), 1u);
  // Neither opening, changing nor unbinding on a peer's message may send anything back.
  EXPECT_TRUE(framesUpToAMarker().empty());
}

TEST_F(WhiteboardClientDocTest, SecondAttachOfAnIdDisplacesTheFirstDocumentQuietly) {
  auto session = std::make_unique<WhiteBoardClientSession>(*manager, 1, connection);
  CMsgWbAttach first(77, "First");
  receive(first);
  CWhiteBoardDoc* displaced = connection->findListener(77);
  CMsgWbAttach second(77, "Second");
  receive(second);
  // Comparing addresses is sound here because the displaced document still exists, so the new one
  // cannot have been given its address.
  ASSERT_NE(connection->findListener(77), displaced);
  EXPECT_EQ(connection->findListener(77)->getName(), "Second");
  session.reset();
  // The connection deletes both; neither announces anything.
  const std::weak_ptr<RecordingConnection> watched = connection;
  // Has to run before the reset below, since the marker itself needs the connection.
  const std::vector<Frame> frames = framesUpToAMarker();
  EXPECT_TRUE(frames.empty());
  connection.reset();
  EXPECT_TRUE(waitUntil([&] { return watched.expired(); }));
}

TEST_F(WhiteboardClientDocTest, CameraMessagesReachEveryParticipantAndChangeNoSession) {
  auto session = std::make_unique<WhiteBoardClientSession>(*manager, 1, connection);
  wb_test::FakeParticipant client(journal, "client", true);
  connection->addParticipantListener(&client);
  CMsgCameraReady ready(1);
  CMsgCameraRotate rotate(-1, 120);
  CMsgCameraZoom zoom(-1);
  CMsgCameraFlash flash;
  CMsgCameraSwitch cameraSwitch;
  for (CParticipantMessage* message :
       std::vector<CParticipantMessage*>{&ready, &rotate, &zoom, &flash, &cameraSwitch}) {
    SCOPED_TRACE(message->getId());
    // Applying a camera message to a session has no effect and returns 0; the dispatch after it
    // checks delivery to the participant separately.
    EXPECT_EQ(message->apply(*session), 0);
    receive(*message);
    EXPECT_EQ(journal.take(), Lines{"message client"});
  }
  EXPECT_TRUE(connection->getListeners().empty());
  EXPECT_TRUE(framesUpToAMarker().empty());
  // The client lives on the stack while the connection lasts until the fixture ends, so it has to
  // be taken off the list before it goes out of scope.
  connection->removeParticipantListener(&client);
}

}  // namespace
