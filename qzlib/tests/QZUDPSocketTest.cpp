/*
 * Exercises QZUDPSocket with real datagrams over 127.0.0.1. The socket's handlers run on the
 * thread of a ContextRunner, where RecordingSocket notes the method id of each message under a
 * mutex, while the test thread plays the other end through Peer and polls both with waitUntil. A
 * send_and_wait call blocks, so the tests that expect an exchange run it through std::async, which
 * leaves the test thread free to answer or to move the fake clock.
 */
#include "BttpValues.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "QZUDPSocket.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace bttp::types;
using namespace testing_support;
using Endpoint = QZUDPSocket::Endpoint;

namespace {

constexpr uint8_t kStunNamespace = 7;
constexpr uint16_t kBind = 0;
constexpr uint16_t kBindReply = 1;

// The number is the only payload; the tests tell messages apart by method id alone.
std::shared_ptr<bttp::message_base> stunMessage(uint16_t method, uint32_t number) {
  return std::make_shared<bttp::message_stun>(make_key(kStunNamespace, method),
                                              tuple_of({std::make_shared<uint32>(number)}));
}

std::string bytesOf(const bttp::message_base& message) {
  const auto buffer = bttp::message_base::to_buffer(message);
  return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->capacity());
}

// Runs the I/O context on a thread of its own, as the session thread's polls would.
class ContextRunner {
 public:
  ContextRunner() : thread([this] { context.run(); }) {}
  // Dropping the guard and stopping the context makes run() return without waiting for pending
  // work; the join must come before the context is destroyed.
  ~ContextRunner() {
    guard.reset();
    context.stop();
    thread.join();
  }

  boost::asio::io_context context;

 private:
  // Declared between context and thread on purpose: members are built in this order, so run()
  // already finds work to wait for and does not return at once.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  std::thread thread;
};

// Takes every bind-reply as an answer and records the methods it was given.
class RecordingSocket : public QZUDPSocket {
 public:
  using QZUDPSocket::QZUDPSocket;
  // Closed here because a handler on the runner's thread may still call dispatch_message, which
  // needs the lock and list that go once this body ends.
  ~RecordingSocket() override { close(); }

  std::vector<uint16_t> methods() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }

 protected:
  // Called on the runner's thread. The id is stored before the result is returned, so a test can
  // see it in methods() before the caller has acted on the answer.
  bool dispatch_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint&) override {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(message->method()->id());
    return message->method()->id() == kBindReply;
  }

 private:
  std::mutex lock;
  std::vector<uint16_t> seen;
};

// A plain UDP peer on 127.0.0.1 that records what it receives and sends what the test asks.
class Peer {
 public:
  // Port 0 lets the system pick a free port; non-blocking mode lets received() return when nothing
  // is queued.
  Peer() : socket(context, Endpoint(boost::asio::ip::address_v4::loopback(), 0)) { socket.non_blocking(true); }

  Endpoint endpoint() const { return socket.local_endpoint(); }
  void send(const std::string& bytes, uint16_t port) {
    socket.send_to(boost::asio::buffer(bytes), Endpoint(boost::asio::ip::address_v4::loopback(), port));
  }
  // Datagrams received so far.
  size_t received() {
    std::array<char, 2048> buffer;
    Endpoint from;
    // An empty queue sets this error and ends the loop. The count is a member, so it is a running
    // total: one datagram before each of two calls gives 1, then 2.
    boost::system::error_code error;
    while (socket.receive_from(boost::asio::buffer(buffer), from, 0, error) > 0 && !error) ++count;
    return count;
  }

 private:
  boost::asio::io_context context;
  boost::asio::ip::udp::socket socket;
  size_t count = 0;
};

// Members go in reverse order, so the runner's thread is joined before log is destroyed. Sockets
// local to a test go earlier still, while that thread runs.
class QZUDPSocketTest : public testing::Test {
 protected:
  LogCapture log;
  ContextRunner runner;
  Peer peer;
};

}  // namespace

TEST_F(QZUDPSocketTest, PortZeroBindsAFreePortThatReceives) {
  RecordingSocket socket(runner.context, 0);
  ASSERT_TRUE(socket.initialize());
  ASSERT_NE(socket.get_port(), 0);
  peer.send(bytesOf(*stunMessage(kBind, 1)), socket.get_port());
  EXPECT_TRUE(waitUntil([&] { return socket.methods() == std::vector<uint16_t>{kBind}; }));
}

TEST_F(QZUDPSocketTest, SetPortOpensTheSocketAgain) {
  RecordingSocket socket(runner.context, 0);
  ASSERT_TRUE(socket.initialize());
  const uint16_t first = socket.get_port();
  ASSERT_TRUE(socket._set_port(first));
  EXPECT_EQ(socket.get_port(), first);
  peer.send(bytesOf(*stunMessage(kBind, 1)), first);
  EXPECT_TRUE(waitUntil([&] { return socket.methods().size() == 1; }));
  ASSERT_TRUE(socket._set_port(0));
  // Compared with 0 and not with the first port, since the system may hand out the same number
  // again.
  EXPECT_NE(socket.get_port(), 0);
  peer.send(bytesOf(*stunMessage(kBind, 2)), socket.get_port());
  // Two, because the recorded list lives in the RecordingSocket object and outlasts the reopening.
  EXPECT_TRUE(waitUntil([&] { return socket.methods().size() == 2; }));
}

TEST_F(QZUDPSocketTest, JunkDatagramIsLoggedAndTheNextOneReceived) {
  RecordingSocket socket(runner.context, 0);
  ASSERT_TRUE(socket.initialize());
  peer.send("not a message", socket.get_port());
  peer.send(bytesOf(*stunMessage(kBind, 1)), socket.get_port());
  ASSERT_TRUE(waitUntil([&] { return socket.methods().size() == 1; }));
  size_t logged = 0;
  for (const std::string& line : log.lines()) {
    // rfind with position 0 matches only at the start of the line, so this counts lines with that
    // prefix.
    logged += line.rfind("Exception in QZUDPSocket::handle_receive_from() : ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(logged, 1u);
}

TEST_F(QZUDPSocketTest, SendAndWaitGetsTheAnswer) {
  RecordingSocket socket(runner.context, 0);
  ASSERT_TRUE(socket.initialize());
  auto exchange = std::async(std::launch::async,
                             [&] { return socket.send_and_wait(stunMessage(kBind, 1), peer.endpoint(), 10000, 1); });
  // The reply is sent only after the request has arrived, so it cannot count as an early answer.
  EXPECT_TRUE(waitUntil([&] { return peer.received() >= 1; }));
  peer.send(bytesOf(*stunMessage(kBindReply, 1)), socket.get_port());
  EXPECT_TRUE(exchange.get());
}

TEST_F(QZUDPSocketTest, SendAndWaitWithoutAnswerSendsOnceAndGivesUp) {
  testing_support::ScopedFakeClock clock;
  RecordingSocket socket(runner.context, 0);
  ASSERT_TRUE(socket.initialize());
  auto exchange = std::async(std::launch::async,
                             [&] { return socket.send_and_wait(stunMessage(kBind, 1), peer.endpoint(), 1500, 1); });
  // The result is checked only after the clock has moved. Leaving the test here would block, as
  // the future from std::async waits in its destructor for an exchange whose time has not run out.
  const bool sent = waitUntil([&] { return peer.received() >= 1; });
  clock->advance(1500ms);
  EXPECT_TRUE(sent);
  EXPECT_FALSE(exchange.get());
  EXPECT_EQ(peer.received(), 1u);
}

TEST_F(QZUDPSocketTest, LateAnswerMakesTheNextExchangeSendAgain) {
  testing_support::ScopedFakeClock clock;
  RecordingSocket socket(runner.context, 0);
  ASSERT_TRUE(socket.initialize());
  peer.send(bytesOf(*stunMessage(kBindReply, 7)), socket.get_port());
  // This shows only that dispatch_message has recorded the reply, not that its true result has
  // been handled, hence the extra handler below.
  ASSERT_TRUE(waitUntil([&] { return socket.methods().size() == 1; }));
  // Handlers run one after the other: once a later one ran, the late answer has been signalled.
  std::promise<void> signalled;
  boost::asio::post(runner.context, [&] { signalled.set_value(); });
  ASSERT_EQ(signalled.get_future().wait_for(10s), std::future_status::ready);
  auto exchange = std::async(std::launch::async,
                             [&] { return socket.send_and_wait(stunMessage(kBind, 8), peer.endpoint(), 1500, 1); });
  // The early reply has no exchange to end, yet it costs the next one an extra send: two datagrams
  // here, against one in the test without an answer.
  const bool sentAgain = waitUntil([&] { return peer.received() >= 2; });
  clock->advance(1500ms);
  EXPECT_TRUE(sentAgain);
  EXPECT_FALSE(exchange.get());
  EXPECT_EQ(peer.received(), 2u);
}

TEST_F(QZUDPSocketTest, DestroyedSocketLeavesNoHandlerBehind) {
  for (int round = 0; round < 20; ++round) {
    auto socket = std::make_unique<RecordingSocket>(runner.context, 0);
    ASSERT_TRUE(socket->initialize());
    ASSERT_TRUE(socket->send_async_message(stunMessage(kBind, 1), peer.endpoint()));
    peer.send(bytesOf(*stunMessage(kBind, 2)), socket->get_port());
    // Destroys the socket with a send just started and a datagram on its way, so the runner's
    // thread may be in a handler; repeated rounds vary the timing.
    socket.reset();
  }
  // A last handler round on the runner's thread, after every socket is gone.
  std::promise<void> drained;
  boost::asio::post(runner.context, [&] { drained.set_value(); });
  EXPECT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(QZUDPSocketTest, NothingIsSentWithoutASocketOrMessage) {
  RecordingSocket socket(runner.context, 0);
  EXPECT_FALSE(socket.send_async_message(stunMessage(kBind, 1), peer.endpoint()));
  EXPECT_FALSE(socket.send_and_wait(nullptr, peer.endpoint(), 10, 1));
  ASSERT_TRUE(socket.initialize());
  // The socket is open by now, so the null message alone must cause the refusal.
  EXPECT_FALSE(socket.send_async_message(nullptr, peer.endpoint()));
}
