/*
 * Exercises a single STUN request: the number it takes, which incoming message it accepts as its
 * reply, and how its wait ends. The matching tests open no socket; they call send_and_wait only to
 * set the awaited destination, then hand built messages straight to dispatch_message. The last two
 * tests exchange datagrams over loopback, with send_and_wait on a second thread while the test's
 * thread plays the peer.
 */
#include "FakeClock.h"
#include "QZReliableStunMsg.h"
#include "StunTestSupport.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;
using namespace stun_test;

namespace {

constexpr uint16_t kStunCheckIn = QZSTUNManager::kCheckIn;
constexpr uint16_t kBindReply = QZSTUNManager::kBindReply;

TEST(QZReliableStunMsgTest, EachRequestTakesTheNextNumber) {
  boost::asio::io_context context;
  QZReliableStunMsg first(context, 0);
  QZReliableStunMsg second(context, 0);
  // Only zero is ruled out for the first number, since other tests in the same process may already
  // have taken some. The check on the second holds as long as no other request is created between
  // the two.
  EXPECT_NE(first.GetRequestNumber(), 0u);
  EXPECT_EQ(second.GetRequestNumber(), first.GetRequestNumber() + 1);
}

// The reply is a function because the number it must carry exists only once the test body has
// built its request.
struct MatchCase {
  // Ends up in the generated test's name, so GoogleTest needs it unique among the rows and free of
  // spaces and punctuation.
  const char* name;
  // The reply, given the request's number.
  std::function<std::shared_ptr<bttp::message_base>(uint32_t)> reply;
  bool fromAnotherEndpoint;
  bool matches;
};

class ReplyMatching : public testing::TestWithParam<MatchCase> {};

TEST_P(ReplyMatching, RecordsOnlyTheReplyOfTheRequestsNumberFromItsDestination) {
  const MatchCase& match = GetParam();
  boost::asio::io_context context;
  QZReliableStunMsg request(context, 0);
  const Endpoint destination = loopbackEndpoint(40000);
  // Without a socket nothing leaves, and the wait ends at once: the destination is now the awaited one.
  EXPECT_FALSE(request.send_and_wait(stun(QZSTUNManager::kBind, {u32(request.GetRequestNumber())}), destination, 0, 1));

  // The two endpoints differ only in the port, 40001 against 40000.
  const Endpoint sender = match.fromAnotherEndpoint ? loopbackEndpoint(40001) : destination;
  const auto reply = match.reply(request.GetRequestNumber());
  EXPECT_EQ(request.dispatch_message(reply, sender), match.matches);
  // The reply is null in one row, so it may be dereferenced only where a match is expected.
  if (match.matches) {
    ASSERT_TRUE(request.GetReplyKey());
    EXPECT_EQ(request.GetReplyKey()->id(), reply->method()->id());
    ASSERT_TRUE(request.GetReplyValue());
    EXPECT_EQ(numberOf(request.GetReplyValue()->get(0)), request.GetRequestNumber());
  } else {
    EXPECT_FALSE(request.GetReplyKey());
    EXPECT_FALSE(request.GetReplyValue());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMatching,
    testing::Values(
        MatchCase{"BindReply", [](uint32_t n) { return stun(kBindReply, {u32(n)}); }, false, true},
        // The key is the caller's to judge.
        MatchCase{"CheckInWithTheNumber", [](uint32_t n) { return stun(kStunCheckIn, {u32(n)}); }, false, true},
        MatchCase{"ExtraItems",
                  [](uint32_t n) {
                    // The number is read from the first item; a second one does not spoil the
                    // match.
                    return stun(kBindReply, {u32(n), u32(0)});
                  },
                  false, true},
        MatchCase{"OtherNumber", [](uint32_t n) { return stun(kBindReply, {u32(n + 1)}); }, false, false},
        MatchCase{"EmptyTuple", [](uint32_t) { return stun(kBindReply, {}); }, false, false},
        MatchCase{"NumberAsText", [](uint32_t n) { return stun(kBindReply, {text(std::to_string(n))}); }, false, false},
        MatchCase{"NumberOfAnotherWidth",
                  [](uint32_t n) { return stun(kBindReply, {std::make_shared<bttp::types::uint64>(n)}); }, false,
                  false},
        MatchCase{"FromAnotherEndpoint", [](uint32_t n) { return stun(kBindReply, {u32(n)}); }, true, false},
        MatchCase{"Notification",
                  [](uint32_t n) -> std::shared_ptr<bttp::message_base> {
                    // Key and tuple are those of a good reply, so only the kind of message can
                    // make the request turn it down.
                    return std::make_shared<bttp::message_notification>(bttp::message_base::property_list_mode,
                                                                        testing_support::make_key(7, kBindReply),
                                                                        testing_support::tuple_of({u32(n)}), nullptr);
                  },
                  false, false},
        MatchCase{"NoMessage", [](uint32_t) { return std::shared_ptr<bttp::message_base>(); }, false, false}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST(QZReliableStunMsgTest, AStrayMessageAfterTheMatchLeavesTheRecordedReply) {
  boost::asio::io_context context;
  QZReliableStunMsg request(context, 0);
  const Endpoint destination = loopbackEndpoint(40000);
  request.send_and_wait(stun(QZSTUNManager::kBind, {u32(request.GetRequestNumber())}), destination, 0, 1);
  ASSERT_TRUE(request.dispatch_message(stun(kBindReply, {u32(request.GetRequestNumber())}), destination));
  // This message has another key and no number, so if it replaced the recorded reply the next
  // check would show it.
  EXPECT_FALSE(request.dispatch_message(stun(kStunCheckIn, {}), destination));
  EXPECT_EQ(request.GetReplyKey()->id(), kBindReply);
}

TEST(QZReliableStunMsgTest, ExchangeOverLoopbackLeavesFromTheBoundPortAndGetsItsReply) {
  ContextRunner runner;
  UdpPeer peer;
  QZReliableStunMsg request(runner.context, 0);
  ASSERT_TRUE(request.initialize());
  const uint32_t number = request.GetRequestNumber();
  // The future is declared after all that the lambda refers to: if an assertion returns early, its
  // destructor waits for the thread before those objects go away.
  auto exchange = std::async(std::launch::async, [&] {
    return request.send_and_wait(stun(QZSTUNManager::kBind, {u32(number)}), peer.endpoint(), 10000, 1);
  });
  const auto received = peer.next();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->from.port(), request.get_port());
  peer.send(*stun(kBindReply, {u32(number)}), received->from);
  // Wait for the result before reading the reply, so that the other thread has finished with the
  // request.
  EXPECT_TRUE(exchange.get());
  EXPECT_EQ(request.GetReplyKey()->id(), kBindReply);
}

TEST(QZReliableStunMsgTest, AReplyAfterTheTimeOutLeavesTheExchangeFailed) {
  testing_support::ScopedFakeClock clock;
  ContextRunner runner;
  UdpPeer peer;
  QZReliableStunMsg request(runner.context, 0);
  ASSERT_TRUE(request.initialize());
  const uint32_t number = request.GetRequestNumber();
  auto exchange = std::async(std::launch::async, [&] {
    return request.send_and_wait(stun(QZSTUNManager::kBind, {u32(number)}), peer.endpoint(), 1500, 1);
  });
  // Receiving the datagram proves the request has gone out before the clock moves.
  const auto received = peer.next();
  ASSERT_TRUE(received);
  // The clock moves by exactly the time-out, 1500 ms, so the wait must end on reaching its
  // deadline, not only beyond it.
  clock->advance(1500ms);
  // Collecting the failure first guarantees that the reply sent next is late.
  EXPECT_FALSE(exchange.get());
  peer.send(*stun(kBindReply, {u32(number)}), received->from);
  // The late reply is still recorded by the request, which the caller has given up.
  EXPECT_TRUE(testing_support::waitUntil([&] { return request.GetReplyValue() != nullptr; }));
}

}  // namespace
