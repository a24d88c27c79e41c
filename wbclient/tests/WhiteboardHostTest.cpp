#include "CListeObjet.h"
#include "CMsgCreate.h"
#include "CMsgPing.h"
#include "CMsgSendDiaporama.h"
#include "CMsgServeurEnterSession.h"
#include "CMsgWbAttach.h"
#include "CObjetLigne.h"
#include "CObjetMain.h"
#include "FakeDocument.h"
#include "HexBytes.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TlsFrameClient.h"
#include "WhiteBoardRegistry.h"
#include "WhiteBoardSession.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteBoardSocketServeur.h"
#include "WhiteboardClientDoc.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"
#include "ZenEvent.h"
#include "ZenSSLContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testing_support::TestCredential;
using testing_support::TestPki;
using testing_support::waitUntil;
using wb_test::TlsFrameClient;
using whiteboard::WhiteBoardManager;
using whiteboard::WhiteBoardSocketServeur;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHostedId = 9;
constexpr uint32_t kMaxFrameLength = 1 << 20;

const TestCredential& hostCa() {
  static const TestCredential credential = TestPki::makeCa("Whiteboard Host Test Root");
  return credential;
}

const testing_support::TemporaryDirectory& hostFolder() {
  static const testing_support::TemporaryDirectory directory;
  return directory;
}

Bytes hostFrameOf(CMessage& message) {
  const MessageMemoryArchive archive = whiteboard::WhiteBoardSocketClient::buildFrame(message);
  return {archive.getData(), archive.getData() + archive.getSize()};
}

uint32_t hostIdOf(const Bytes& frame) {
  uint32_t id = 0;
  if (frame.size() >= 8) std::memcpy(&id, frame.data() + 4, 4);
  return id;
}

std::vector<uint32_t> idsOf(const std::vector<Bytes>& frames) {
  std::vector<uint32_t> ids;
  for (const Bytes& frame : frames) ids.push_back(hostIdOf(frame));
  return ids;
}

class WhiteboardHostTest : public ::testing::Test {
 protected:
  WhiteboardHostTest() {
    whiteboard::WhiteBoardSettings settings;
    settings.port = 0;
    settings.maxFrameLength = kMaxFrameLength;
    // A loaded machine may take longer than a peer's own bound for a handshake, which these tests are not about.
    settings.peerHandshakeTimeoutMs = testing_support::patienceMilliseconds();
    // On the reading thread, within its call into the peer that sent the message, before the message acts.
    settings.peerMessageObserver = [this](CMessage& message) {
      if (message.getId() != heldMessageId) return;
      heldMessageRead.set();
      heldMessageGoesOn.wait(ZenEvent::NO_LIMIT);
    };
    WhiteBoardManager::createInstance(settings);
    manager = WhiteBoardManager::getInstance();
    const auto files = TestPki::makeLeaf(hostCa(), "host", {"127.0.0.1"}).writeTo(hostFolder().path(), "host");
    ZenSSLContext* context = ZenSSLContext::create();
    context->setProtocol(ZEN_PROTOCOL_TLS);
    context->useCertificateFiles(files.certificate.string(), files.key.string());
    manager->setServerContext(context);
    manager->setParticipantId(42);
    caFile = hostCa().writeTo(hostFolder().path(), "ca").certificate;
  }
  ~WhiteboardHostTest() override {
    heldMessageGoesOn.set();
    clients.clear();
    manager->close();
    WhiteBoardManager::destroyInstance();
  }

  std::shared_ptr<WhiteBoardSocketServeur> server() {
    whiteboard::WhiteBoardSession* session = manager->findSession(kHostedId);
    return session ? std::dynamic_pointer_cast<WhiteBoardSocketServeur>(session->getSocket()) : nullptr;
  }
  size_t peerCount() {
    const std::shared_ptr<WhiteBoardSocketServeur> hosted = server();
    return hosted ? hosted->getPears().size() : 0;
  }

  // A client that entered the hosted session.
  TlsFrameClient& enter(int receiveBuffer = 0) {
    const size_t before = peerCount();
    clients.push_back(std::make_unique<TlsFrameClient>(manager->getListeningPort(), caFile, receiveBuffer));
    CMsgServeurEnterSession enterSession(kHostedId);
    clients.back()->write(hostFrameOf(enterSession));
    EXPECT_TRUE(waitUntil([&] { return peerCount() == before + 1; }));
    return *clients.back();
  }

  WhiteBoardManager* manager = nullptr;
  std::filesystem::path caFile;
  std::vector<std::unique_ptr<TlsFrameClient>> clients;
  // The reading thread stops at every message of this id a peer sent until heldMessageGoesOn, which the test's end
  // sets too.
  std::atomic<uint32_t> heldMessageId{0};
  ZenEvent heldMessageRead;
  ZenEvent heldMessageGoesOn;
};

TEST_F(WhiteboardHostTest, MessageOfOnePeerReachesTheOthersUnchangedAndIsAppliedOnTheHost) {
  ASSERT_NE(manager->hostSession(kHostedId), nullptr);
  ASSERT_NE(manager->getListeningPort(), 0);
  TlsFrameClient& first = enter();
  TlsFrameClient& second = enter();
  TlsFrameClient& third = enter();

  CMsgWbAttach attach(55, "Peer board");
  const Bytes attachFrame = hostFrameOf(attach);
  first.write(attachFrame);
  // A host message is acted on, never relayed; the ping after it shows what was.
  CMsgServeurEnterSession again(kHostedId);
  first.write(hostFrameOf(again));
  CMsgPing ping;
  ping.setSenderId(7);
  const Bytes pingFrame = hostFrameOf(ping);
  first.write(pingFrame);

  for (TlsFrameClient* other : {&second, &third}) {
    ASSERT_TRUE(waitUntil([&] { return other->frames().size() >= 2; }));
    EXPECT_EQ(other->frames(), (std::vector<Bytes>{attachFrame, pingFrame}));
  }
  CWhiteBoardDoc* opened = server()->findListener(55);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->getName(), "Peer board");
  EXPECT_TRUE(first.frames().empty());
  EXPECT_EQ(peerCount(), 3u);
}

TEST_F(WhiteboardHostTest, LatePeerReceivesEveryAttachThenEachDocumentsObjectsBackToFront) {
  whiteboard::WhiteBoardClientSession* session = manager->hostSession(kHostedId);
  ASSERT_NE(session, nullptr);
  session->openDocument(3, "Three");
  session->openDocument(8, "Eight");
  CWhiteBoardDoc* three = server()->findListener(3);
  CWhiteBoardDoc* eight = server()->findListener(8);
  CObjetBase* front = new CObjetLigne;
  CObjetBase* back = new CObjetMain;
  CObjetBase* only = new CObjetMain;
  {
    std::lock_guard lock(three->getObjects().getMutex());
    three->getObjects().pushBack(front);
    three->getObjects().pushBack(back);
  }
  {
    std::lock_guard lock(eight->getObjects().getMutex());
    eight->getObjects().pushBack(only);
  }

  // The ids are taken now: the objects belong to the host's documents, which another thread may end.
  const struct {
    uint32_t whiteboardId;
    uint64_t objectId;
  } expected[] = {{3, back->getObjectId()}, {3, front->getObjectId()}, {8, only->getObjectId()}};

  TlsFrameClient& late = enter();
  ASSERT_TRUE(waitUntil([&] { return late.frames().size() >= 5; }));
  const std::vector<Bytes> frames = late.frames();
  EXPECT_EQ(idsOf(frames), (std::vector<uint32_t>{CMsgWbAttach::kId, CMsgWbAttach::kId, CMsgCreate::kId,
                                                  CMsgCreate::kId, CMsgCreate::kId}));
  // The frames read back as messages: attaches by id and name, creates stamped and in back-to-front order.
  std::vector<std::unique_ptr<Serializable>> read;
  for (const Bytes& frame : frames) {
    MessageMemoryArchive archive = MessageMemoryArchive::forReading(frame);
    archive.skip(4);
    read.emplace_back();
    readById(archive, read.back());
    ASSERT_NE(read.back(), nullptr);
  }
  auto& firstAttach = dynamic_cast<CMsgWbAttach&>(*read[0]);
  auto& secondAttach = dynamic_cast<CMsgWbAttach&>(*read[1]);
  EXPECT_EQ(firstAttach.getWhiteboardId(), 3u);
  EXPECT_EQ(firstAttach.getName(), "Three");
  EXPECT_EQ(secondAttach.getWhiteboardId(), 8u);
  EXPECT_EQ(secondAttach.getName(), "Eight");
  for (size_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    auto& create = dynamic_cast<CMsgCreate&>(*read[2 + index]);
    EXPECT_EQ(create.getWhiteboardId(), expected[index].whiteboardId);
    EXPECT_EQ(create.getSenderId(), 42u);
    ASSERT_NE(create.getObject(), nullptr);
    EXPECT_EQ(create.getObject()->getObjectId(), expected[index].objectId);
  }
}

// Each bad length drops the peer that sent it and nobody else.
TEST_F(WhiteboardHostTest, BadLengthDropsThatPeerOnly) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"length of 4", "04 00 00 00"},
      {"length of 0", "00 00 00 00"},
      {"length above the cap", "01 00 10 00"},
  };
  ASSERT_NE(manager->hostSession(kHostedId), nullptr);
  TlsFrameClient& staying = enter();
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TlsFrameClient& leaving = enter();
    ASSERT_EQ(peerCount(), 2u);
    leaving.write(testing_support::hexBytes(testCase.bytes));
    EXPECT_TRUE(waitUntil([&] { return peerCount() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return leaving.closed(); }));
  }
  EXPECT_FALSE(staying.closed());
  manager->post(new CMsgPing, server());
  EXPECT_TRUE(waitUntil([&] { return staying.frames().size() == 1; }));
}

TEST_F(WhiteboardHostTest, LengthGatheredAcrossReads) {
  ASSERT_NE(manager->hostSession(kHostedId), nullptr);
  TlsFrameClient& sender = enter();
  TlsFrameClient& receiver = enter();
  CMsgPing ping;
  const Bytes frame = hostFrameOf(ping);
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    sender.write({frame.begin(), frame.begin() + cut});
    sender.write({frame.begin() + cut, frame.end()});
  }
  ASSERT_TRUE(waitUntil([&] { return receiver.frames().size() == frame.size() - 1; }));
  for (const Bytes& received : receiver.frames()) EXPECT_EQ(received, frame);
  EXPECT_EQ(peerCount(), 2u);
}

TEST_F(WhiteboardHostTest, LastPeerLeavingRemovesTheSession) {
  ASSERT_NE(manager->hostSession(kHostedId), nullptr);
  enter();
  enter();
  clients.pop_back();
  EXPECT_TRUE(waitUntil([&] { return peerCount() == 1; }));
  ASSERT_NE(manager->findSession(kHostedId), nullptr);
  clients.pop_back();
  EXPECT_TRUE(waitUntil([&] { return manager->findSession(kHostedId) == nullptr; }));
}

TEST_F(WhiteboardHostTest, PeerThatStopsReadingIsDroppedWhileTheOthersGoOn) {
  ASSERT_NE(manager->hostSession(kHostedId), nullptr);
  TlsFrameClient& stalled = enter(4096);
  TlsFrameClient& first = enter();
  TlsFrameClient& second = enter();
  stalled.stopReading();
  const std::vector<uint8_t> data(kMaxFrameLength - 4096, 0x5A);
  manager->post(new CMsgSendDiaporama(0, 1, {}, data), server());
  EXPECT_TRUE(waitUntil([&] { return peerCount() == 2; }));
  for (TlsFrameClient* going : {&first, &second}) {
    ASSERT_TRUE(waitUntil([&] { return going->frames().size() == 1; }));
    EXPECT_EQ(going->frames()[0].size(), data.size() + 32);
  }
}

// A send that fails off the reading thread drops the peer under the peer's owner lock, while the reading thread is in
// a call into that peer which takes the same lock next: the drop must not wait for that call.
TEST_F(WhiteboardHostTest, PeerFoundGoneBySendingIsDroppedWhileTheReadingThreadIsInACallIntoIt) {
  ASSERT_NE(manager->hostSession(kHostedId), nullptr);
  heldMessageId = CMsgPing::kId;
  clients.push_back(std::make_unique<TlsFrameClient>(manager->getListeningPort(), caFile));
  CMsgPing ping;
  clients.back()->write(hostFrameOf(ping));
  heldMessageRead.wait(static_cast<uint32_t>(testing_support::patience().count()));
  const std::vector<std::shared_ptr<whiteboard::WhiteBoardSocketPear>> peers = manager->getPears();
  ASSERT_EQ(peers.size(), 1u);
  const std::shared_ptr<whiteboard::WhiteBoardSocketPear> peer = peers.front();
  // The client goes, so that a send to it fails within a few.
  clients.clear();
  auto sending = std::async(std::launch::async, [&] {
    while (peer->send(new CMsgPing) == 0) {
    }
  });
  EXPECT_EQ(sending.wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_TRUE(manager->getPears().empty());
  heldMessageGoesOn.set();
  sending.get();
  // The held call ends finding the peer ownerless; the host goes on.
  TlsFrameClient& next = enter();
  manager->post(new CMsgPing, server());
  EXPECT_TRUE(waitUntil([&] { return next.frames().size() == 1; }));
}

// A close while a peer that entered no session is in a call on the reading thread, its enter-session not yet acted
// on: the close does not wait for the call, and the call, once it goes on, hosts nothing again.
TEST_F(WhiteboardHostTest, CloseDuringAnEnteringPeersCallReturnsAndTheCallHostsNothingAgain) {
  ASSERT_NE(manager->hostSession(kHostedId), nullptr);
  heldMessageId = CMsgServeurEnterSession::kId;
  clients.push_back(std::make_unique<TlsFrameClient>(manager->getListeningPort(), caFile));
  CMsgServeurEnterSession enterSession(kHostedId);
  clients.back()->write(hostFrameOf(enterSession));
  heldMessageRead.wait(static_cast<uint32_t>(testing_support::patience().count()));

  auto closing = std::async(std::launch::async, [&] { manager->close(); });
  EXPECT_EQ(closing.wait_for(testing_support::patience()), std::future_status::ready);
  heldMessageGoesOn.set();
  closing.get();
  // The peer goes with the call's end, which closes its connection.
  EXPECT_TRUE(waitUntil([&] { return clients.back()->closed(); }));
  EXPECT_EQ(manager->findSession(kHostedId), nullptr);
  EXPECT_EQ(manager->getListeningPort(), 0);
}

TEST_F(WhiteboardHostTest, HostingWithoutAListeningSocketGivesNothing) {
  manager->setServerContext(nullptr);
  EXPECT_EQ(manager->hostSession(kHostedId), nullptr);
  EXPECT_EQ(manager->getListeningPort(), 0);
}

}  // namespace
