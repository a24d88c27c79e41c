#include "AbstractWhiteBoardSocket.h"
#include "AllocationCounter.h"
#include "CByteBuffer.h"
#include "CListeObjet.h"
#include "CMsgCameraZoom.h"
#include "CMsgCreate.h"
#include "CMsgObjet.h"
#include "CMsgPing.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgWbAttach.h"
#include "FakeClock.h"
#include "FakeDocument.h"
#include "HexBytes.h"
#include "LogCapture.h"
#include "CObjetImg.h"
#include "ProgressListener.h"
#include "ReceivedWhiteboardFrames.h"
#include "StallingTlsHost.h"
#include "TestPki.h"
#include "TestSeam.h"
#include "TestSupport.h"
#include "TlsFramePeer.h"
#include "WhiteBoardRegistry.h"
#include "WhiteBoardSession.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"
#include "ZenInet.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace {

using testing_support::hexOf;
using testing_support::TestCredential;
using testing_support::TestPki;
using testing_support::TlsFramePeer;
using testing_support::waitUntil;
using whiteboard::AbstractWhiteBoardSocket;
using whiteboard::WhiteBoardManager;
using whiteboard::WhiteBoardSession;

const TestCredential& ca() {
  static const TestCredential credential = TestPki::makeCa("Whiteboard Test Root");
  return credential;
}

const TestCredential& serverLeaf() {
  static const TestCredential credential = TestPki::makeLeaf(ca(), "whiteboard", {"127.0.0.1"});
  return credential;
}

const testing_support::TemporaryDirectory& folder() {
  static const testing_support::TemporaryDirectory directory;
  return directory;
}

ZenSSLContext* clientContext(const TestCredential& root, const std::string& name) {
  ZenSSLContext* context = ZenSSLContext::create();
  context->setProtocol(ZEN_PROTOCOL_TLS);
  context->loadCAFile(root.writeTo(folder().path(), name).certificate.string());
  return context;
}

// A message whose body is a byte buffer, to make frames of a chosen length.
class BulkMessage : public CMessage {
 public:
  explicit BulkMessage(uint32_t frameLength) : bytes(frameLength - 16, 0x5A), buffer(bytes.data(), bytes.size()) {}
  void serialize(Serializer& serializer) override {
    CMessage::serialize(serializer);
    buffer.write(serializer);
  }
  uint32_t getId() const override { return 999; }

 private:
  std::vector<uint8_t> bytes;
  CByteBuffer buffer;
};

class RecordingProgress : public whiteboard::ProgressListener {
 public:
  void onProgress(int32_t done, int32_t total, int32_t direction) override { add({direction, 1, done, total}); }
  void onBegin(int32_t total, int32_t direction) override { add({direction, 0, 0, total}); }
  void onEnd(int32_t total, int32_t direction) override { add({direction, 2, 0, total}); }

  std::vector<whiteboard::ProgressEvent> sent() {
    std::lock_guard guard(lock);
    std::vector<whiteboard::ProgressEvent> result;
    for (const auto& event : events)
      if (event.direction == 0) result.push_back(event);
    return result;
  }

 private:
  void add(const whiteboard::ProgressEvent& event) {
    std::lock_guard guard(lock);
    events.push_back(event);
  }
  std::mutex lock;
  std::vector<whiteboard::ProgressEvent> events;
};

// Loopback handshakes on a loaded machine may take longer than a connection's own bound, which only the tests of
// that bound are about.
whiteboard::WhiteBoardSettings patientSettings() {
  whiteboard::WhiteBoardSettings settings;
  settings.connectionTimeoutMs = static_cast<int>(testing_support::patience().count());
  return settings;
}

const ZenInet& loopback() {
  static const ZenInet address("127.0.0.1");
  return address;
}

// A peer numbers its connections as their handshakes end on its side, which for two joins in a row may be in
// either order: a connection is known by the enter-session that comes first on it. The connection that entered the
// id, once it has.
std::optional<size_t> connectionEntering(TlsFramePeer& peer, uint32_t whiteboardId) {
  CMsgServeurEnterSession enter(whiteboardId);
  const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(enter);
  const std::vector<uint8_t> expected(archive.getData(), archive.getData() + archive.getSize());
  std::optional<size_t> found;
  waitUntil([&] {
    for (size_t connection = 0; connection < peer.connectionCount(); ++connection) {
      const std::vector<std::vector<uint8_t>> frames = peer.frames(connection);
      if (!frames.empty() && frames.front() == expected) found = connection;
    }
    return found.has_value();
  });
  return found;
}

class WhiteboardManagerTest : public ::testing::Test {
 protected:
  WhiteboardManagerTest() : peer(serverLeaf()) {
    WhiteBoardManager::createInstance(patientSettings());
    manager = WhiteBoardManager::getInstance();
    manager->setClientContext(clientContext(ca(), "ca"));
    manager->addProgressListener(&progress);
  }
  ~WhiteboardManagerTest() override {
    if (WhiteBoardManager::getInstance()) {
      WhiteBoardManager::getInstance()->close();
      WhiteBoardManager::destroyInstance();
    }
  }

  std::vector<std::string> framesOf(size_t connection) {
    std::vector<std::string> frames;
    for (const auto& frame : peer.frames(connection)) frames.push_back(hexOf(frame));
    return frames;
  }

  // The fixture's manager made anew with the settings.
  void remakeManager(const whiteboard::WhiteBoardSettings& settings) {
    WhiteBoardManager::destroyInstance();
    WhiteBoardManager::createInstance(settings);
    manager = WhiteBoardManager::getInstance();
    manager->setClientContext(clientContext(ca(), "ca"));
    manager->addProgressListener(&progress);
  }

  // For the tests of that bound: the fixture's manager in its settings' default.
  void useTheConnectionsOwnBound() { remakeManager({}); }

  bool waitForFrames(size_t connection, size_t count) {
    return waitUntil([&] { return peer.connectionCount() > connection && peer.frames(connection).size() >= count; });
  }

  // Before the manager: connections that the fixture's end destroys delete the listeners that write into it.
  wb_test::Journal journal;
  TlsFramePeer peer;
  WhiteBoardManager* manager = nullptr;
  RecordingProgress progress;
};

TEST_F(WhiteboardManagerTest, JoinEntersTheSessionFirstAndOnce) {
  WhiteBoardSession* session = manager->joinSession(258, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(manager->joinSession(258, loopback(), peer.port()), session);
  EXPECT_EQ(manager->findSession(258), session);
  manager->pingFirstSession();
  ASSERT_TRUE(waitForFrames(0, 2));
  EXPECT_EQ(framesOf(0), (std::vector<std::string>{"10 00 00 00 9b 00 00 00 00 00 00 00 02 01 00 00",
                                                   "0c 00 00 00 05 00 00 00 00 00 00 00"}));
  EXPECT_EQ(peer.connectionCount(), 1u);
}

TEST_F(WhiteboardManagerTest, JoinThatCannotConnectLeavesNothing) {
  const TestCredential otherCa = TestPki::makeCa("Other Root");
  const TestCredential elsewhere = TestPki::makeLeaf(ca(), "elsewhere", {"elsewhere.example"});
  TlsFramePeer otherHost(elsewhere);
  uint16_t closedPort;
  {
    TlsFramePeer closed(serverLeaf());
    closedPort = closed.port();
  }
  const struct {
    const char* name;
    uint16_t port;
    ZenSSLContext* context;
  } cases[] = {
      {"unreachable port", closedPort, nullptr},
      {"server of another root", peer.port(), clientContext(otherCa, "other-ca")},
      {"server of another host name", otherHost.port(), nullptr},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    if (testCase.context) manager->setClientContext(testCase.context);
    testing_support::LogCapture log;
    EXPECT_EQ(manager->joinSession(7, loopback(), testCase.port), nullptr);
    EXPECT_EQ(manager->findSession(7), nullptr);
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Socket exception: "); }));
  }
}

TEST_F(WhiteboardManagerTest, JoinOfAHostThatStallsEndsAtTheSocketTimeOutAndTheNextJoinWorks) {
  using testing_support::StallingTlsHost;
  StallingTlsHost silent(StallingTlsHost::Stall::kSilent);
  StallingTlsHost halfway(StallingTlsHost::Stall::kMidHandshake);
  const struct {
    const char* name;
    uint16_t port;
  } stalls[] = {{"silent host", silent.port()}, {"host that stops mid-handshake", halfway.port()}};
  useTheConnectionsOwnBound();
  constexpr auto kBound = std::chrono::milliseconds(whiteboard::WhiteBoardSocketClient::kTimeoutMs);
  uint32_t whiteboardId = 10;
  for (const auto& stall : stalls) {
    SCOPED_TRACE(stall.name);
    testing_support::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    WhiteBoardSession* joined = manager->joinSession(++whiteboardId, loopback(), stall.port);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%s: join ended after %lld ms\n", stall.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // A socket's time-out runs in the system's clock ticks (10 ms at most), the first of which may be partly gone.
    EXPECT_GE(elapsed, kBound - std::chrono::milliseconds(10));
    EXPECT_LT(elapsed, kBound + testing_support::patience());
    EXPECT_EQ(joined, nullptr);
    EXPECT_EQ(log.countStartingWith("Socket exception: TLS handshake timed out"), 1u)
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(manager->findSession(whiteboardId), nullptr);
  }
  // A host that stops after the handshake is joined, as the join has no further step that waits for the host; a
  // loaded machine may take longer than the connection's own bound for the handshake itself.
  remakeManager(patientSettings());
  ASSERT_NE(manager->joinSession(++whiteboardId, loopback(), peer.port()), nullptr);
  // The next join reaches a host that answers.
  ASSERT_NE(manager->joinSession(++whiteboardId, loopback(), peer.port()), nullptr);
  ASSERT_TRUE(waitForFrames(1, 1));
}

TEST_F(WhiteboardManagerTest, AReceivedLargeImageIsAliveOnlyAsItsObjectWhenDispatched) {
  if (!testing_support::AllocationCounter::available()) GTEST_SKIP() << "no allocation hooks in this build";
  // A document that notes the bytes alive when the create reaches it.
  class MeasuringDocument : public wb_test::FakeDocument {
   public:
    using FakeDocument::FakeDocument;
    int apply(CWhiteBoardMessage& message) override {
      if (auto* create = dynamic_cast<CMsgCreate*>(&message)) {
        if (auto* image = dynamic_cast<CObjetImg*>(create->getObject())) received = image->getContents().getLength();
        liveAtApply = testing_support::AllocationCounter::liveBytes();
        applied = true;
      }
      return 1;
    }
    std::atomic<bool> applied{false};
    size_t liveAtApply = 0;
    uint32_t received = 0;
  };
  WhiteBoardSession* session = manager->joinSession(5, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  auto* document = new MeasuringDocument(journal, 5, "doc5");
  session->getSocket()->addListener(document);
  ASSERT_TRUE(waitForFrames(0, 1));

  const uint32_t imageLength = manager->getMaxFrameLength() - 64 * 1024;
  std::vector<uint8_t> frame;
  {
    const std::vector<uint8_t> contents(imageLength, 0xA5);
    auto* image = new CObjetImg(CByteBuffer(contents.data(), imageLength), 0);
    CMsgCreate create(5, image);
    image->release();
    create.setWhiteboardId(5);
    const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(create);
    frame.assign(archive.getData(), archive.getData() + archive.getSize());
  }
  const size_t baseline = testing_support::AllocationCounter::liveBytes();
  // The peer writes from a copy of its own: with the decoded object, two images are alive at the dispatch; the
  // frame's bytes as received are gone by then, and the connection's buffer never held more than a read of them.
  peer.write(0, frame);
  ASSERT_TRUE(waitUntil([&] { return document->applied.load(); }));
  EXPECT_EQ(document->received, imageLength);
  const size_t alive = document->liveAtApply - baseline;
  std::printf("received image of %u bytes: %.2f images alive at the dispatch, the peer's copy included\n", imageLength,
              static_cast<double>(alive) / imageLength);
  EXPECT_LT(alive, 2 * size_t{imageLength} + 2 * 1024 * 1024);
}

TEST_F(WhiteboardManagerTest, LargeFrameGoesOutInPiecesWithProgress) {
  WhiteBoardSession* session = manager->joinSession(1, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(waitForFrames(0, 1));
  manager->post(new BulkMessage(100000), session->getSocket());
  ASSERT_TRUE(waitForFrames(0, 2));
  EXPECT_EQ(peer.frames(0)[1].size(), 100000u);

  std::vector<whiteboard::ProgressEvent> events = progress.sent();
  ASSERT_GE(events.size(), 71u);
  events.erase(events.begin(), events.end() - 71);  // the enter message's events come first
  EXPECT_EQ(events.front(), (whiteboard::ProgressEvent{0, 0, 0, 100000}));
  EXPECT_EQ(events.back(), (whiteboard::ProgressEvent{0, 2, 0, 100000}));
  for (int piece = 1; piece <= 69; ++piece) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(events[piece], (whiteboard::ProgressEvent{0, 1, std::min(piece * 1464, 100000), 100000}));
  }
}

TEST_F(WhiteboardManagerTest, ReceivedPingReachesEveryParticipantListenerAndAHostMessageNone) {
  WhiteBoardSession* session = manager->joinSession(1, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  session->getSocket()->addParticipantListener(new wb_test::FakeParticipant(journal, "client", false));
  ASSERT_TRUE(waitForFrames(0, 1));

  // A message for a host, which a client connection discards, then one ping in pieces of 1, 2 and 3 bytes, then
  // the rest.
  peer.write(0, testing_support::hexBytes("10 00 00 00 9b 00 00 00 00 00 00 00 02 01 00 00"));
  peer.write(0, testing_support::hexBytes("0c 00 00 00 05 00 00 00 07 00 00 00"), {1, 2, 3});
  ASSERT_TRUE(waitUntil([&] { return !journal.lines().empty(); }));
  EXPECT_EQ(journal.lines(), (wb_test::Lines{"message client"}));
}

TEST_F(WhiteboardManagerTest, HangUpClosesDocumentsThenSessionThenOthers) {
  WhiteBoardSession* session = manager->joinSession(1, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  std::shared_ptr<AbstractWhiteBoardSocket> connection = session->getSocket();
  connection->addParticipantListener(new wb_test::FakeParticipant(journal, "client", false));
  connection->addListener(new wb_test::FakeDocument(journal, 4, "doc4"));
  ASSERT_TRUE(waitForFrames(0, 1));

  peer.hangUp(0);
  ASSERT_TRUE(waitUntil([&] { return manager->findSession(1) == nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return journal.lines().size() >= 2; }));
  EXPECT_EQ(journal.lines(), (wb_test::Lines{"closed doc4", "closed client"}));
}

TEST_F(WhiteboardManagerTest, BadFrameLengthClosesTheConnection) {
  WhiteBoardSession* session = manager->joinSession(1, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(waitForFrames(0, 1));
  testing_support::LogCapture log;
  peer.write(0, testing_support::hexBytes("05 00 00 00 01"));
  EXPECT_TRUE(waitUntil([&] { return manager->findSession(1) == nullptr; }));
  EXPECT_TRUE(log.contains("Whiteboard frame length 5 outside 8 to 33554432"));
}

TEST_F(WhiteboardManagerTest, PeerThatStopsReadingTimesTheWriteOut) {
  useTheConnectionsOwnBound();
  WhiteBoardSession* session = manager->joinSession(1, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(waitForFrames(0, 1));
  peer.stopReading(0);
  manager->post(new BulkMessage(16 * 1024 * 1024), session->getSocket());
  ASSERT_TRUE(waitUntil([&] { return manager->findSession(1) == nullptr; }));
  const std::vector<whiteboard::ProgressEvent> events = progress.sent();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, 2);
  EXPECT_EQ(events.back().total, -1);
}

TEST_F(WhiteboardManagerTest, WritesGoOutInPostingOrderAcrossConnections) {
  WhiteBoardSession* first = manager->joinSession(1, loopback(), peer.port());
  WhiteBoardSession* second = manager->joinSession(2, loopback(), peer.port());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  manager->post(new BulkMessage(100), first->getSocket());
  manager->post(new BulkMessage(200), second->getSocket());
  manager->post(new BulkMessage(300), first->getSocket());
  const std::optional<size_t> firstConnection = connectionEntering(peer, 1);
  const std::optional<size_t> secondConnection = connectionEntering(peer, 2);
  ASSERT_TRUE(firstConnection && secondConnection);
  ASSERT_TRUE(waitForFrames(*firstConnection, 3));
  ASSERT_TRUE(waitForFrames(*secondConnection, 2));
  std::vector<int32_t> begun;
  for (const auto& event : progress.sent())
    if (event.kind == 0) begun.push_back(event.total);
  EXPECT_EQ(begun, (std::vector<int32_t>{16, 16, 100, 200, 300}));
}

// Stops the manager from inside the first progress event of a large write: the write ends after its next piece.
class StoppingProgress : public RecordingProgress {
 public:
  void onProgress(int32_t done, int32_t total, int32_t direction) override {
    RecordingProgress::onProgress(done, total, direction);
    if (total != kLength || firstPiece.exchange(true)) return;
    waitUntil([] { return WhiteBoardManager::getInstance()->isStopping(); });
  }
  static constexpr int32_t kLength = 1000000;
  std::atomic<bool> firstPiece{false};
};

TEST_F(WhiteboardManagerTest, WriteWhileStoppingEndsAsFailed) {
  StoppingProgress stopping;
  manager->addProgressListener(&stopping);
  WhiteBoardSession* session = manager->joinSession(1, loopback(), peer.port());
  ASSERT_NE(session, nullptr);
  manager->post(new BulkMessage(StoppingProgress::kLength), session->getSocket());
  ASSERT_TRUE(waitUntil([&] { return stopping.firstPiece.load(); }));
  WhiteBoardManager::destroyInstance();

  std::vector<whiteboard::ProgressEvent> events = stopping.sent();
  ASSERT_GE(events.size(), 3u);
  events.erase(events.begin(), events.end() - 3);
  EXPECT_EQ(events[0], (whiteboard::ProgressEvent{0, 0, 0, StoppingProgress::kLength}));
  EXPECT_EQ(events[1], (whiteboard::ProgressEvent{0, 1, 1464, StoppingProgress::kLength}));
  EXPECT_EQ(events[2], (whiteboard::ProgressEvent{0, 2, 0, -1}));
}

// A sender whose write holds the manager thread until the manager stops.
class BlockingSender : public whiteboard::WhiteBoardSender {
 public:
  int32_t send(CMessage* message) override {
    entered = true;
    waitUntil([] { return WhiteBoardManager::getInstance()->isStopping(); });
    message->release();
    return -1;
  }
  std::atomic<bool> entered{false};
};

class CountedMessage : public CMessage {
 public:
  explicit CountedMessage(std::atomic<int>& destroyed) : destroyed(destroyed) {}
  ~CountedMessage() override { ++destroyed; }

 private:
  std::atomic<int>& destroyed;
};

TEST_F(WhiteboardManagerTest, DestructionReleasesQueuedMessagesOnceAndWritesNone) {
  auto blocking = std::make_shared<BlockingSender>();
  std::atomic<int> destroyed = 0;
  manager->post(new CountedMessage(destroyed), blocking);
  ASSERT_TRUE(waitUntil([&] { return blocking->entered.load(); }));
  auto second = std::make_shared<BlockingSender>();
  manager->post(new CountedMessage(destroyed), second);
  manager->post(new CountedMessage(destroyed), second);
  WhiteBoardManager::destroyInstance();
  EXPECT_EQ(destroyed, 3);
  EXPECT_FALSE(second->entered);
  EXPECT_EQ(WhiteBoardManager::getInstance(), nullptr);
}

TEST(WhiteboardKeepAliveTest, PingsTheLowestSessionAfterTheIdleLimit) {
  testing_support::ScopedFakeClock clock;
  TlsFramePeer peer(serverLeaf());
  WhiteBoardManager::createInstance(patientSettings());
  WhiteBoardManager* manager = WhiteBoardManager::getInstance();
  manager->setClientContext(clientContext(ca(), "ca"));
  ASSERT_NE(manager->joinSession(9, loopback(), peer.port()), nullptr);
  ASSERT_NE(manager->joinSession(3, loopback(), peer.port()), nullptr);
  const std::optional<size_t> highest = connectionEntering(peer, 9);
  const std::optional<size_t> lowest = connectionEntering(peer, 3);
  ASSERT_TRUE(highest && lowest);

  // A marker written after everything the keep-alive may have posted shows that nothing else was.
  auto framesAfterMarker = [&] {
    manager->post(new CMsgObjet(0, 1), manager->findSession(3)->getSocket());
    const size_t before = peer.frames(*lowest).size();
    waitUntil([&] { return peer.frames(*lowest).size() > before && peer.frames(*lowest).back().size() == 24; });
    std::vector<std::vector<uint8_t>> frames = peer.frames(*lowest);
    frames.pop_back();
    return frames;
  };
  whiteboard::CKeepAlive& keepAlive = manager->getKeepAlive();
  clock->advance(std::chrono::seconds(54));
  keepAlive.onTimer();
  const size_t framesBefore = framesAfterMarker().size();

  clock->advance(std::chrono::seconds(55));
  keepAlive.onTimer();
  ASSERT_TRUE(waitUntil([&] { return peer.frames(*lowest).size() == framesBefore + 2; }));
  EXPECT_EQ(hexOf(peer.frames(*lowest).back()), "0c 00 00 00 05 00 00 00 00 00 00 00");
  EXPECT_EQ(peer.frames(*highest).size(), 1u);

  clock->advance(std::chrono::seconds(54));
  keepAlive.onTimer();
  EXPECT_EQ(framesAfterMarker().size(), framesBefore + 2);

  manager->close();
  WhiteBoardManager::destroyInstance();
}

// What a whiteboard host sends, frame by frame.
using HostFrame = std::vector<uint8_t>;

HostFrame answerFrameOf(CMessage& message) {
  const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(message);
  return HostFrame(archive.getData(), archive.getData() + archive.getSize());
}

uint32_t messageIdOf(const HostFrame& frame) {
  uint32_t id = 0;
  std::memcpy(&id, frame.data() + 4, sizeof id);
  return id;
}

CObjetImg* imageOfBytes(uint8_t seed) {
  const std::vector<uint8_t> contents(200, seed);
  return new CObjetImg(CByteBuffer(contents.data(), static_cast<uint32_t>(contents.size())), 0);
}

HostFrame createFrameOf(CObjetBase* object, uint32_t board) {
  CMsgCreate create(9, object);
  create.setWhiteboardId(board);
  return answerFrameOf(create);
}

constexpr uint32_t kHostBoard = 0xA1000001;
constexpr size_t kHostObjects = 3;
// Frames a host answers to the enter-session and to an attach.
constexpr size_t kEnterAnswerFrames = 1 + kHostObjects;
constexpr size_t kAttachAnswerFrames = 1;

// A host that answers at once: the enter-session with its board, announced and then drawn; a document's attach
// with an image on that document. Its objects are made beforehand on the test's thread, as making one reads the
// process-wide manager that the test creates and destroys.
class AnsweringHost {
 public:
  AnsweringHost() : drawn(imageOfBytes(99)) {
    CMsgWbAttach attach(kHostBoard, "host");
    add(enterAnswer, answerFrameOf(attach));
    for (uint8_t object = 0; object < kHostObjects; ++object) {
      CObjetImg* image = imageOfBytes(object);
      add(enterAnswer, createFrameOf(image, kHostBoard));
      image->release();
    }
  }
  ~AnsweringHost() { drawn->release(); }
  AnsweringHost(const AnsweringHost&) = delete;
  AnsweringHost& operator=(const AnsweringHost&) = delete;

  HostFrame operator()(const HostFrame& frame) const {
    if (messageIdOf(frame) == CMsgServeurEnterSession::kId) return enterAnswer;
    if (messageIdOf(frame) != CMsgWbAttach::kId) return {};
    MessageMemoryArchive archive = MessageMemoryArchive::forReading(frame);
    archive.skip(sizeof(uint32_t));
    std::unique_ptr<Serializable> read;
    readById(archive, read);
    auto* attach = dynamic_cast<CMsgWbAttach*>(read.get());
    return attach ? createFrameOf(drawn, attach->getWhiteboardId()) : HostFrame{};
  }

 private:
  static void add(HostFrame& to, const HostFrame& frame) { to.insert(to.end(), frame.begin(), frame.end()); }

  HostFrame enterAnswer;
  CObjetImg* const drawn;
};

size_t objectCount(CWhiteBoardDoc* document) {
  if (!document) return 0;
  std::lock_guard lock(document->getObjects().getMutex());
  return document->getObjects().getObjects().size();
}

// Closes and destroys the process-wide manager, if any, however the test ends.
struct ManagerEnd {
  ~ManagerEnd() {
    if (!WhiteBoardManager::getInstance()) return;
    WhiteBoardManager::getInstance()->close();
    WhiteBoardManager::destroyInstance();
  }
};

// The thread that joins or attaches is held, right after it queued its request, until the host's answer has been
// received and dispatched (even runs), or only yields there (odd runs): either way the whole board arrives.
TEST(WhiteboardHostAnswerTest, WhatAHostAnswersAtOnceReachesTheSessionAndItsDocumentsEveryRun) {
  constexpr int kRuns = 100;
  testing_support::ReceivedWhiteboardFrames received;
  size_t awaited = 0;
  bool hold = false;
  const testing_support::TestSeam::Setting queued(testing_support::whiteboardRequestQueued, [&] {
    if (hold)
      waitUntil([&] { return received.count >= awaited; });
    else
      std::this_thread::yield();
  });
  const AnsweringHost answers;
  WhiteBoardManager::createInstance(patientSettings());
  const ManagerEnd end;
  WhiteBoardManager* manager = WhiteBoardManager::getInstance();
  manager->setClientContext(clientContext(ca(), "ca"));
  manager->addProgressListener(&received);
  int completeRuns = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    hold = run % 2 == 0;
    TlsFramePeer host(serverLeaf());
    host.answerWith([&answers](const HostFrame& frame) { return answers(frame); });
    const uint32_t whiteboardId = 100 + run;
    const size_t before = received.count;

    awaited = before + kEnterAnswerFrames;
    ASSERT_NE(manager->joinSession(whiteboardId, loopback(), host.port()), nullptr);
    const std::shared_ptr<AbstractWhiteBoardSocket> connection = manager->getSessionSocket(whiteboardId);
    ASSERT_TRUE(connection);
    auto* own = new WhiteboardClientDoc;
    awaited = before + kEnterAnswerFrames + kAttachAnswerFrames;
    ASSERT_EQ(own->attach(connection), 1);
    ASSERT_TRUE(waitUntil([&] { return received.count >= awaited; }));

    EXPECT_EQ(objectCount(connection->findListener(kHostBoard)), kHostObjects) << "the host's board";
    EXPECT_EQ(objectCount(own), 1u) << "the host's answer to the attach";
    // The wire as the client wrote it: the enter, the attach, and no object of the host's sent back to it before
    // a marker written last.
    own->send(new BulkMessage(100));
    ASSERT_TRUE(waitUntil([&] {
      return host.connectionCount() == 1 && !host.frames(0).empty() && messageIdOf(host.frames(0).back()) == 999;
    }));
    std::vector<uint32_t> written;
    for (const HostFrame& frame : host.frames(0)) written.push_back(messageIdOf(frame));
    EXPECT_EQ(written, (std::vector<uint32_t>{CMsgServeurEnterSession::kId, CMsgWbAttach::kId, 999}));
    if (::testing::Test::HasFailure()) break;
    ++completeRuns;
    // The connection goes with the run's reference, its documents with it.
    manager->removeSession(whiteboardId);
  }
  std::printf("whole board in %d of %d runs\n", completeRuns, kRuns);
}

// A host that sends its board and camera commands without pause while the client goes, by each of its ways out;
// each way is taken in turn over the runs. The sanitizers watch for a call into anything destroyed.
TEST(WhiteboardHostAnswerTest, ClosingAndDestroyingWhileTheHostSendsCallsNothingDestroyed) {
  constexpr int kRuns = 30;
  enum class End { kRemoveSessionThenDestroy, kCloseThenDestroy, kDestroyOnly };
  const End ends[] = {End::kRemoveSessionThenDestroy, End::kCloseThenDestroy, End::kDestroyOnly};
  const AnsweringHost answers;
  CMsgCameraZoom zoom(3);
  CObjetImg* image = imageOfBytes(7);
  HostFrame stream = createFrameOf(image, kHostBoard);
  image->release();
  const HostFrame zoomFrame = answerFrameOf(zoom);
  stream.insert(stream.end(), zoomFrame.begin(), zoomFrame.end());
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    TlsFramePeer host(serverLeaf());
    host.answerWith([&answers](const HostFrame& frame) { return answers(frame); });
    testing_support::ReceivedWhiteboardFrames received;
    WhiteBoardManager::createInstance(patientSettings());
    // Before the listener goes, whatever ends the run.
    const ManagerEnd managerEnd;
    WhiteBoardManager* manager = WhiteBoardManager::getInstance();
    manager->setClientContext(clientContext(ca(), "ca"));
    manager->addProgressListener(&received);
    ASSERT_NE(manager->joinSession(1, loopback(), host.port()), nullptr);
    {
      // Not held past the run's end: the session alone keeps its connection.
      const std::shared_ptr<AbstractWhiteBoardSocket> connection = manager->getSessionSocket(1);
      ASSERT_TRUE(connection);
      auto* own = new WhiteboardClientDoc;
      own->attach(connection);
      ASSERT_TRUE(waitUntil([&] { return host.connectionCount() == 1; }));
      host.keepSending(0, stream);
      // Reading without pause, and writing too.
      ASSERT_TRUE(waitUntil([&] { return received.count >= 50; }));
      for (int image = 0; image < 5; ++image) own->send(new BulkMessage(5000));
    }

    const End end = ends[run % 3];
    if (end == End::kRemoveSessionThenDestroy) manager->removeSession(1);
    if (end != End::kDestroyOnly) manager->close();
    WhiteBoardManager::destroyInstance();
    EXPECT_TRUE(testing_support::waitForThreadsNamed("ZenSocketEventManager Thread", 0));
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d runs of closing while the host sends\n", kRuns);
}

// The host announces its board and puts an image on it, sends a camera command, then fails the connection, by a
// frame over the length limit or by hanging up; the joining thread is held until the session is gone. The caller's
// listener, given to the join, hears the attach and the command after the session, then the close, every run.
TEST(WhiteboardHostAnswerTest, AListenerGivenToTheJoinHearsWhatTheHostSendsBeforeTheConnectionFails) {
  constexpr int kRuns = 20;
  enum class Failure { kFrameOverTheLimit, kHangUp };
  const TestCredential& leaf = serverLeaf();
  HostFrame answer;
  {
    CMsgWbAttach attach(kHostBoard, "host");
    CMsgCameraZoom zoom(4);
    CObjetImg* image = imageOfBytes(5);
    for (const HostFrame& frame : {answerFrameOf(attach), createFrameOf(image, kHostBoard), answerFrameOf(zoom)})
      answer.insert(answer.end(), frame.begin(), frame.end());
    image->release();
  }
  const HostFrame overTheLimit = testing_support::hexBytes("f0 ff ff 7f 01 00 00 00");
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    const Failure failure = run % 2 == 0 ? Failure::kFrameOverTheLimit : Failure::kHangUp;
    TlsFramePeer host(leaf);
    host.answerWith([&](const HostFrame& frame) {
      if (messageIdOf(frame) != CMsgServeurEnterSession::kId) return HostFrame{};
      HostFrame bytes = answer;
      if (failure == Failure::kFrameOverTheLimit) bytes.insert(bytes.end(), overTheLimit.begin(), overTheLimit.end());
      return bytes;
    });
    wb_test::Journal journal;
    wb_test::FakeParticipant listener(journal, "listener", true);
    // Unset while the connection or the host's board is not there to look at.
    std::optional<size_t> imagesOnTheBoard;
    const testing_support::TestSeam::Setting queued(testing_support::whiteboardRequestQueued, [&] {
      if (failure == Failure::kHangUp) {
        // The answer goes out right after the enter-session is read, before the hang-up.
        waitUntil([&] { return host.connectionCount() == 1 && !host.frames(0).empty(); });
        host.hangUp(0);
      }
      waitUntil([] { return !WhiteBoardManager::getInstance()->getSessionSocket(1); });
    });
    WhiteBoardManager::createInstance(patientSettings());
    const ManagerEnd end;
    WhiteBoardManager* manager = WhiteBoardManager::getInstance();
    manager->setClientContext(clientContext(ca(), "ca"));
    // The board is looked at from the listener, on the reading thread, while the connection still holds it.
    listener.hook = [&] {
      if (journal.lines().size() != 1) return;
      const std::shared_ptr<AbstractWhiteBoardSocket> connection = manager->getSessionSocket(1);
      CWhiteBoardDoc* board = connection ? connection->findListener(kHostBoard) : nullptr;
      if (board) imagesOnTheBoard = objectCount(board);
    };

    manager->joinSession(1, loopback(), host.port(), &listener);
    EXPECT_FALSE(manager->getSessionSocket(1));
    // The session, which listens first, leaves on the reading thread before that thread tells the listener of the
    // close: the join may return in between.
    waitUntil([&] { return journal.lines().size() >= 3; });
    EXPECT_EQ(journal.lines(), (wb_test::Lines{"message listener", "message listener", "closed listener"}));
    EXPECT_EQ(imagesOnTheBoard, std::optional<size_t>(0)) << "the attach reaches the listener on a held connection, "
                                                             "with the host's board, before the image";
    if (::testing::Test::HasFailure()) break;
  }
}


// Counts its calls, and those made after its destruction into the test's record, which outlives it.
class RemovedProgress : public whiteboard::ProgressListener {
 public:
  struct Record {
    std::atomic<bool> inside{false};   // a call is under way
    std::atomic<bool> release{false};  // lets a held call return
    std::atomic<bool> destroyed{false};
    std::atomic<int> callsAfterDestruction{0};
  };

  RemovedProgress(Record& record, bool held) : record(record), held(held) {}
  ~RemovedProgress() override { record.destroyed = true; }

  void onProgress(int32_t, int32_t, int32_t) override { call(); }
  void onBegin(int32_t, int32_t) override { call(); }
  void onEnd(int32_t, int32_t) override { call(); }

 private:
  void call() {
    if (record.destroyed) ++record.callsAfterDestruction;
    if (!held) return;
    record.inside = true;
    waitUntil([this] { return record.release.load(); });
    if (record.destroyed) ++record.callsAfterDestruction;
  }

  Record& record;
  const bool held;
};

// A delivery is under way on another thread, held inside the removed listener itself or inside a listener before
// it; the listener is removed and destroyed at once on a third thread. The removal returns only once the delivery
// has ended, and nothing calls the listener after it.
TEST(WhiteboardProgressTest, ARemovedListenerIsNeverCalledOnceItsRemovalReturns) {
  struct Case {
    const char* name;
    bool heldInItsOwnCall;
  };
  for (const Case& test : {Case{"held in the removed listener", true}, Case{"held in a listener before it", false}}) {
    SCOPED_TRACE(test.name);
    WhiteBoardManager::createInstance();
    const ManagerEnd end;
    WhiteBoardManager* manager = WhiteBoardManager::getInstance();
    RemovedProgress::Record before;
    RemovedProgress::Record removedRecord;
    RemovedProgress holding(before, true);
    auto* removed = new RemovedProgress(removedRecord, test.heldInItsOwnCall);
    RemovedProgress::Record& held = test.heldInItsOwnCall ? removedRecord : before;
    if (!test.heldInItsOwnCall) manager->addProgressListener(&holding);
    manager->addProgressListener(removed);

    std::thread delivering([&] {
      manager->notifyProgress({whiteboard::ProgressEvent::kReceiving, whiteboard::ProgressEvent::kBegin, 0, 500});
    });
    ASSERT_TRUE(waitUntil([&] { return held.inside.load(); }));
    std::atomic<pid_t> removerThread{0};
    std::atomic<bool> removalReturned{false};
    std::thread remover([&] {
      removerThread = gettid();
      manager->removeProgressListener(removed);
      removalReturned = true;
      delete removed;
    });
    // Returned at once, or asleep: then it waits for the delivery, as nothing else holds the list's lock.
    EXPECT_TRUE(waitUntil([&] { return removalReturned || (removerThread != 0 && testing_support::threadSleeps(removerThread)); }));
    EXPECT_FALSE(removalReturned) << "the removal waits for the delivery under way";
    held.release = true;
    delivering.join();
    remover.join();
    // The next delivery calls it no more.
    manager->notifyProgress({whiteboard::ProgressEvent::kReceiving, whiteboard::ProgressEvent::kEnd, 0, 500});
    EXPECT_EQ(removedRecord.callsAfterDestruction, 0);
  }
}

// Removed from inside a delivery, on the delivering thread: the removal returns at once, and the listeners removed
// are called no more, in that delivery either.
TEST(WhiteboardProgressTest, RemovalFromInsideADeliveryReturnsAndTheRestOfItSkipsTheRemoved) {
  class Removing : public whiteboard::ProgressListener {
   public:
    explicit Removing(whiteboard::ProgressListener& other) : other(other) {}
    void onProgress(int32_t, int32_t, int32_t) override {}
    void onBegin(int32_t, int32_t) override {
      ++calls;
      WhiteBoardManager::getInstance()->removeProgressListener(this);
      WhiteBoardManager::getInstance()->removeProgressListener(&other);
    }
    void onEnd(int32_t, int32_t) override {}
    int calls = 0;

   private:
    whiteboard::ProgressListener& other;
  };
  WhiteBoardManager::createInstance();
  const ManagerEnd end;
  WhiteBoardManager* manager = WhiteBoardManager::getInstance();
  RecordingProgress after;
  Removing removing(after);
  manager->addProgressListener(&removing);
  manager->addProgressListener(&removing);
  manager->addProgressListener(&after);
  manager->notifyProgress({whiteboard::ProgressEvent::kSending, whiteboard::ProgressEvent::kBegin, 0, 500});
  manager->notifyProgress({whiteboard::ProgressEvent::kSending, whiteboard::ProgressEvent::kBegin, 0, 500});
  EXPECT_EQ(removing.calls, 1);
  EXPECT_TRUE(after.sent().empty());
}

}  // namespace
