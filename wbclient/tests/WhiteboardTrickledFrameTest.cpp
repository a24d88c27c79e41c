// A peer that trickles a TLS record in the middle of a frame, a byte now and then, holds no thread: not the host's
// reading thread, which serves every peer, nor the client's, which the quit stops. A frame whose record ends
// still arrives whole.
#include "CMsgPing.h"
#include "CMsgSendDiaporama.h"
#include "CMsgServeurEnterSession.h"
#include "ManagerInstance.h"
#include "ProgressListener.h"
#include "RecordTrickler.h"
#include "TestSupport.h"
#include "TlsFrameClient.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"
#include "WireBytes.h"
#include "ZenSocketBase.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// Named, as the tests of this folder are compiled together.
namespace whiteboard_trickled_frame_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_support::patience;
using testing_support::patienceMilliseconds;
using testing_support::waitUntil;
using wb_test::ManagerInstance;
using wb_test::RecordTrickler;
using wb_test::TlsFrameClient;

constexpr uint32_t kWhiteboardId = 47;
// A record's header: its type, version and length.
constexpr size_t kRecordHeader = 5;
// The frame's length and id, which come in a record of their own before the rest trickles.
constexpr size_t kFrameHead = 8;
// Slow enough that the trickled record lasts minutes, so that only a reader that never waits for it goes on.
constexpr milliseconds kTrickleInterval(20);

Bytes frameOf(CMessage& message) { return wb_test::bytesOf(whiteboard::WhiteBoardSocketClient::buildFrame(message)); }

Bytes enterSessionFrame() {
  CMsgServeurEnterSession enter(kWhiteboardId);
  return frameOf(enter);
}

// A frame of some 12 KB, whose rest fits one record.
Bytes slidesFrame() {
  CMsgSendDiaporama slides(7, 5, {1, 2, 3}, Bytes(12000, 0xAB));
  return frameOf(slides);
}

Bytes headOf(const Bytes& frame) { return {frame.begin(), frame.begin() + kFrameHead}; }
Bytes restOf(const Bytes& frame) { return {frame.begin() + kFrameHead, frame.end()}; }

// The bytes the socket holds that its reader has not taken.
int bytesWaiting(int descriptor) {
  int waiting = -1;
  return ::ioctl(descriptor, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// The reader of the descriptor has taken the first bytes of the trickled record, and the record has more to come.
bool readerIsInsideTheRecord(RecordTrickler& trickle, int descriptor) {
  return trickle.sentCount() > kRecordHeader && bytesWaiting(descriptor) == 0;
}

// The descriptor of the client's connection to the session; no pointer to the connection is kept, which the quit
// must end.
int connectionDescriptor(ManagerInstance& manager) {
  const auto connection =
      std::dynamic_pointer_cast<whiteboard::WhiteBoardSocketClient>(manager->getSessionSocket(kWhiteboardId));
  return connection ? connection->getSocket()->getDescriptor() : -1;
}

long long millisecondsOf(Clock::duration duration) {
  return static_cast<long long>(std::chrono::duration_cast<milliseconds>(duration).count());
}

// The ids of the messages the host's peers sent, as the host read them.
class HeardMessages {
 public:
  void add(uint32_t id) {
    std::lock_guard guard(lock);
    ids.push_back(id);
  }
  size_t count(uint32_t id) {
    std::lock_guard guard(lock);
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
  }

 private:
  std::mutex lock;
  std::vector<uint32_t> ids;
};

// The totals of the frames the client received whole.
class ReceivedFrames : public whiteboard::ProgressListener {
 public:
  void onProgress(int32_t, int32_t, int32_t) override {}
  void onBegin(int32_t, int32_t) override {}
  void onEnd(int32_t total, int32_t direction) override {
    if (direction != whiteboard::ProgressEvent::kReceiving) return;
    std::lock_guard guard(lock);
    totals.push_back(total);
  }
  size_t count(size_t total) {
    std::lock_guard guard(lock);
    return static_cast<size_t>(std::count(totals.begin(), totals.end(), static_cast<int32_t>(total)));
  }

 private:
  std::mutex lock;
  std::vector<int32_t> totals;
};

// The host end of one whiteboard connection, driven by the test: it accepts the connection and completes the
// handshake, then writes records whole or trickles one.
class TricklingHost {
 public:
  TricklingHost() : context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free) {
    const testing_support::TestCredential& credential = wb_test::hostCredential();
    if (!context || SSL_CTX_use_certificate(context.get(), credential.certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), credential.key()) != 1)
      throw std::runtime_error("trickling host: no server context");
    listening = testing_support::listenOnLoopback(4, listeningPort);
    if (listening < 0) throw std::runtime_error("trickling host: cannot listen");
  }
  ~TricklingHost() {
    if (session) SSL_free(session);
    if (connection >= 0) ::close(connection);
    ::close(listening);
  }
  TricklingHost(const TricklingHost&) = delete;
  TricklingHost& operator=(const TricklingHost&) = delete;

  uint16_t port() const { return listeningPort; }
  // Accepts connections until one completes its handshake: the client probes the address first with a connection
  // that it closes at once. False when none came within the patience.
  bool accept() {
    const Clock::time_point deadline = Clock::now() + patience();
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      pollfd waiting{listening, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
      connection = ::accept(listening, nullptr, nullptr);
      if (connection < 0) continue;
      session = SSL_new(context.get());
      SSL_set_fd(session, connection);
      if (SSL_accept(session) == 1) return true;
      SSL_free(session);
      session = nullptr;
      ::close(connection);
      connection = -1;
    }
  }
  // The bytes in one record, sent whole.
  void write(const Bytes& bytes) {
    if (SSL_write(session, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
      throw std::runtime_error("trickling host: write failed");
  }
  std::unique_ptr<RecordTrickler> trickle(const Bytes& bytes) {
    return std::make_unique<RecordTrickler>(session, connection, bytes, kTrickleInterval);
  }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context;
  uint16_t listeningPort = 0;
  int listening = -1;
  int connection = -1;
  SSL* session = nullptr;
};

// Another peer connects, enters its session and is heard while one peer's record trickles; the trickled frame then
// reaches the other peer whole once its record ends.
TEST(WhiteboardTrickledFrameTest, AHostServesAnotherPeerWhileOneTricklesARecordMidFrame) {
  HeardMessages heard;
  whiteboard::WhiteBoardSettings settings;
  settings.port = 0;
  // A loaded machine may take longer than a peer's own bound for a handshake, which this test is not about.
  settings.peerHandshakeTimeoutMs = patienceMilliseconds();
  settings.peerMessageObserver = [&heard](CMessage& message) { heard.add(message.getId()); };
  ManagerInstance manager(settings);
  const uint16_t port = manager.listen();
  TlsFrameClient trickling(port, wb_test::rootFile());
  trickling.write(enterSessionFrame());
  ASSERT_TRUE(waitUntil([&] { return manager.peersInSession(kWhiteboardId).size() == 1; }));
  const int tricklingPeer = manager.peersInSession(kWhiteboardId).front()->getSocket()->getDescriptor();
  const Bytes slides = slidesFrame();
  trickling.write(headOf(slides));
  const std::unique_ptr<RecordTrickler> trickle = trickling.trickle(restOf(slides), kTrickleInterval);
  ASSERT_TRUE(waitUntil([&] { return readerIsInsideTheRecord(*trickle, tricklingPeer); }));

  const Clock::time_point start = Clock::now();
  auto connecting =
      std::async(std::launch::async, [port] { return std::make_unique<TlsFrameClient>(port, wb_test::rootFile()); });
  const bool connected = connecting.wait_for(patience()) == std::future_status::ready;
  // A host that waits for the record is let go, so that the test ends.
  if (!connected) trickle->sendRest();
  ASSERT_TRUE(connected) << "no other peer was accepted while one trickled";
  const std::unique_ptr<TlsFrameClient> other = connecting.get();
  other->write(enterSessionFrame());
  CMsgPing ping;
  other->write(frameOf(ping));
  EXPECT_TRUE(waitUntil([&] { return heard.count(CMsgPing::kId) == 1; }));
  std::printf("whiteboard host: another peer was heard %lld ms after it came while one trickled a record\n",
              millisecondsOf(Clock::now() - start));
  EXPECT_EQ(manager.peersInSession(kWhiteboardId).size(), 2u);
  EXPECT_EQ(heard.count(CMsgSendDiaporama::kId), 0u);

  trickle->sendRest();
  EXPECT_TRUE(waitUntil([&] { return !other->frames().empty(); }));
  EXPECT_EQ(other->frames(), std::vector<Bytes>{slides});
  EXPECT_EQ(heard.count(CMsgSendDiaporama::kId), 1u);
}

// A frame whose record trickles still arrives whole once the record ends; and the quit, closing and destroying the
// manager, ends at once while the host trickles a record in the middle of a frame, no whiteboard thread left.
TEST(WhiteboardTrickledFrameTest, TheQuitEndsAtOnceWhileTheHostTricklesARecordMidFrame) {
  ReceivedFrames received;
  TricklingHost host;
  whiteboard::WhiteBoardSettings settings;
  // A loaded machine may take longer than the handshake's own bound, which this test is not about.
  settings.connectionTimeoutMs = patienceMilliseconds();
  ManagerInstance manager(settings);
  manager->addProgressListener(&received);
  auto joining = std::async(std::launch::async, [&] {
    return manager->joinSession(kWhiteboardId, wb_test::loopbackAddress(), host.port()) != nullptr;
  });
  ASSERT_TRUE(host.accept());
  ASSERT_TRUE(joining.get());
  const int descriptor = connectionDescriptor(manager);
  const Bytes slides = slidesFrame();
  {
    host.write(headOf(slides));
    const std::unique_ptr<RecordTrickler> trickle = host.trickle(restOf(slides));
    ASSERT_TRUE(waitUntil([&] { return readerIsInsideTheRecord(*trickle, descriptor); }));
    trickle->sendRest();
  }
  EXPECT_TRUE(waitUntil([&] { return received.count(slides.size()) == 1; }));

  host.write(headOf(slides));
  const std::unique_ptr<RecordTrickler> trickle = host.trickle(restOf(slides));
  ASSERT_TRUE(waitUntil([&] { return readerIsInsideTheRecord(*trickle, descriptor); }));
  const Clock::time_point start = Clock::now();
  auto quitting = std::async(std::launch::async, [&] { manager.quit(); });
  // The quit's bound, scaled as the test kit scales it for a slow build.
  const bool quick = quitting.wait_for(patience(std::chrono::seconds(2))) == std::future_status::ready;
  // A quit that waits for the record is let go, so that the test ends.
  if (!quick) trickle->sendRest();
  quitting.get();
  std::printf("whiteboard client: the quit took %lld ms while the host trickled a record\n",
              millisecondsOf(Clock::now() - start));
  EXPECT_TRUE(quick) << "the quit waited for the trickled record";
  EXPECT_TRUE(testing_support::waitForThreadsNamed("WhiteboardManager Thread", 0));
  EXPECT_TRUE(testing_support::waitForThreadsNamed("ZenSocketEventManager Thread", 0));
}

}  // namespace whiteboard_trickled_frame_test
