/*
 * Covers the life of the answer that a request waits for, with MCUPing as the request. A requester
 * blocks in getAck, wait or on the shared future until another thread calls setAck or cancel, or
 * until the request is destroyed. The first outcome stays, and these tests fix which later calls
 * are ignored and which throw.
 */
#include "MCUPing.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using AckFuture = std::shared_future<std::shared_ptr<MCUPingAck>>;

// A zero timeout polls the state without blocking.
bool isReady(const AckFuture& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// Checks type and text, since logic_error is a broad class. An answer gives false, another
// exception passes through and fails the test, and a future that is not ready blocks here.
bool holdsCancellation(const AckFuture& future) {
  try {
    future.get();
    return false;
  } catch (const std::logic_error& error) {
    return std::string(error.what()) == "ack canceled";
  }
}

// Compares the code because future_error also reports other faults, such as a broken promise.
void expectAlreadySatisfied(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no exception";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::promise_already_satisfied);
  }
}

}  // namespace

TEST(MCUMsgAck, AnswerWakesTheWaitingRequester) {
  auto ping = std::make_shared<MCUPing>();
  auto answer = std::make_shared<MCUPingAck>();
  // The lambda holds its own shared_ptr, so the request lives as long as the waiting thread needs
  // it. launch::async forces a real second thread.
  std::future<std::shared_ptr<MCUPingAck>> taken = std::async(std::launch::async, [ping] { return ping->getAck(); });
  // The timeout shows that getAck is really blocked while there is no answer.
  EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

  ping->setAck(answer);
  ASSERT_EQ(taken.wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_EQ(taken.get(), answer);
  ping->cancel();  // taken: no effect
  EXPECT_EQ(ping->getAck(), answer);
  // A second answer is refused even when it is the same object.
  expectAlreadySatisfied([&] { ping->setAck(answer); });
}

TEST(MCUMsgAck, CancelAfterTheAnswerArrivedHasNoEffect) {
  MCUPing ping;
  auto answer = std::make_shared<MCUPingAck>();
  ping.setAck(answer);
  // Unlike in the test above, nobody has taken the answer yet when the cancellation comes.
  ping.cancel();
  EXPECT_EQ(ping.getAck(), answer);
}

TEST(MCUMsgAck, CancelWithoutAnswerFailsEveryWaiter) {
  auto ping = std::make_shared<MCUPing>();
  std::future<void> waiter = std::async(std::launch::async, [ping] { ping->wait(); });
  // The waiter may not have reached wait yet. Either order must end it, because the cancellation
  // is stored and not just signalled.
  ping->cancel();
  ASSERT_EQ(waiter.wait_for(testing_support::patience()), std::future_status::ready);

  EXPECT_TRUE(holdsCancellation(ping->getFuture()));
  try {
    ping->getAck();
    ADD_FAILURE() << "getAck returned after a cancellation";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "ack canceled");
  }
  expectAlreadySatisfied([&] { ping->setAck(std::make_shared<MCUPingAck>()); });
  // Cancelling twice throws, whereas cancelling after an answer does nothing.
  expectAlreadySatisfied([&] { ping->cancel(); });
}

TEST(MCUMsgAck, DestroyingAnUnansweredRequestCompletesItWithAnEmptyAnswer) {
  AckFuture future;
  {
    MCUPing ping;
    // The shared future keeps the result state alive beyond the request.
    future = ping.getFuture();
    EXPECT_FALSE(isReady(future));
  }
  // Asserted before get, which would block on a future that never completes.
  ASSERT_TRUE(isReady(future));
  EXPECT_EQ(future.get(), nullptr);
}

TEST(MCUMsgAck, DestroyingAnsweredOrCancelledRequestLeavesItsFuture) {
  auto answer = std::make_shared<MCUPingAck>();
  AckFuture answered;
  AckFuture cancelled;
  {
    MCUPing first;
    first.setAck(answer);
    answered = first.getFuture();
    MCUPing second;
    second.cancel();
    cancelled = second.getFuture();
  }
  // Destruction must not replace an earlier outcome with the empty answer.
  EXPECT_EQ(answered.get(), answer);
  EXPECT_TRUE(holdsCancellation(cancelled));
}
