/*
 * Checks which of two authentication requests firstAnswer takes when one or both are answered, or
 * one is given up. The requests travel through a real filter to a silent fake server, so each test
 * settles their futures itself, by sending an answer or by letting the resends run out on the fake
 * clock. A request must be sent before it is answered or given up, since both steps rely on the
 * copies the server received.
 */
#include "FakeClock.h"
#include "FakeMediaServer.h"
#include "FilterTestSupport.h"
#include "FirstAnswer.h"
#include "LogCapture.h"
#include "MCUAuthentify.h"
#include "MCUAuthentifyAck.h"
#include "NetworkFilter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

using testing_support::FakeMediaServer;
using testing_support::LogCapture;
using testing_support::waitUntil;

using testing_support::kRingSize;
// The first sending plus its resends.
constexpr uint32_t kSendings = MCUMsgTimed::s_maxResends + 1;

// Two authentications a filter sends to the fake server's public and private sockets, which answer only when a
// test says so; a request is given up on the fake clock through the filter's own housekeeping.
class FirstAnswerTest : public testing::Test {
 protected:
  void SetUp() override {
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Public), true);
    filter.SetAddress(0x7F000001, server.port(FakeMediaServer::Private), false);
    ASSERT_EQ(filter.StartListening(), S_OK);
    // Silenced before anything is sent; otherwise the server could answer a request before the
    // test decides its fate.
    server.setSilent(true);
  }

  // Returns once the server holds the first copy, so that later counts start from a known 1. A
  // failed ASSERT in this helper leaves only the helper, not the test that called it.
  void send(const std::shared_ptr<MCUAuthentify>& request, FakeMediaServer::Socket socket) {
    filter.sendRequest(request, ZenPeerAddress(ZenInet(0x7F000001), server.port(socket)));
    ASSERT_TRUE(waitUntil([&] { return copiesOf(*request) == 1; }));
  }

  size_t copiesOf(const MCUAuthentify& request) {
    return server.receivedWithId(MCUAuthentify::kTypeId, request.getSeq()).size();
  }

  // Answers from the socket the request went to.
  void answer(const MCUAuthentify& request, FakeMediaServer::Socket socket) {
    // The first authentication received gives the filter's address, whichever request it was; the
    // sequence number is what ties the answer to this request.
    const ZenPeerAddress filterAddress = server.receivedWithId(MCUAuthentify::kTypeId).front().sender;
    server.sendMessage(*FakeMediaServer::withFields(MCUAuthentifyAck::kTypeId, request.getSeq(), {0}), filterAddress,
                       socket);
  }

  // Moves the clock past each resend of the request until its last sending, then waits for the housekeeping to
  // give it up. Another request sent later has fewer sendings behind it and stays pending.
  void giveUp(MCUAuthentify& request) {
    // Starts from the copies already received, so a request that was resent before is carried on.
    // Waiting for each copy before the next advance keeps several advances from being spent on a
    // single resend.
    for (size_t copies = copiesOf(request); copies < kSendings; ++copies) {
      clock->advance(std::chrono::seconds(NetworkFilter::kResendSeconds + 1));
      ASSERT_TRUE(waitUntil([&] { return copiesOf(request) > copies; }));
    }
    ASSERT_TRUE(waitUntil([&] { return request_answers::isReady(request.getFuture()); }));
  }

  static bool ready(MCUAuthentify& request) { return request_answers::isReady(request.getFuture()); }

  std::shared_ptr<MCUAuthentifyAck> first(bool& fromPublic) {
    return request_answers::firstAnswer(*toPublic, *toPrivate, "Received ack for authentify messages", fromPublic);
  }

  // Members are built in this order and destroyed in reverse, so the clock and the server outlive
  // the filter that uses them.
  testing_support::ScopedFakeClock clock;
  FakeMediaServer server;
  NetworkFilter filter{kRingSize, kRingSize};
  std::shared_ptr<MCUAuthentify> toPublic = std::make_shared<MCUAuthentify>("someone", "secret", 1);
  std::shared_ptr<MCUAuthentify> toPrivate = std::make_shared<MCUAuthentify>("someone", "secret", 1);
};

TEST_F(FirstAnswerTest, PrivateAnsweringFirstIsTaken) {
  send(toPublic, FakeMediaServer::Public);
  send(toPrivate, FakeMediaServer::Private);
  answer(*toPrivate, FakeMediaServer::Private);
  // Only the private answer is awaited; the public request is still pending, so firstAnswer has to
  // return without it.
  ASSERT_TRUE(waitUntil([&] { return ready(*toPrivate); }));
  LogCapture log(true);

  // Starts at the opposite of the expected value, so the check below also proves that it was
  // written.
  bool fromPublic = true;
  EXPECT_NE(first(fromPublic), nullptr);

  EXPECT_FALSE(fromPublic);
  EXPECT_TRUE(log.contains("Received ack for authentify messages"));
  EXPECT_TRUE(log.contains("Received ack from private address"));
}

TEST_F(FirstAnswerTest, BothAnsweredTakesThePublicOne) {
  send(toPublic, FakeMediaServer::Public);
  send(toPrivate, FakeMediaServer::Private);
  answer(*toPrivate, FakeMediaServer::Private);
  answer(*toPublic, FakeMediaServer::Public);
  // Both futures are settled before the choice is made, so the public one wins although the
  // private answer was sent first.
  ASSERT_TRUE(waitUntil([&] { return ready(*toPublic) && ready(*toPrivate); }));
  LogCapture log(true);

  bool fromPublic = false;
  EXPECT_NE(first(fromPublic), nullptr);

  EXPECT_TRUE(fromPublic);
  EXPECT_TRUE(log.contains("Received ack from public address"));
}

TEST_F(FirstAnswerTest, OneGivenUpWaitsForTheOther) {
  struct Case {
    const char* name;
    bool publicGivenUp;
    const char* waiting;
    const char* taken;
  };
  const Case cases[] = {
      {"public given up", true, "Public address ack was cancelled, waiting for private one",
       "Received ack from private address"},
      {"private given up", false, "Private address ack was cancelled, waiting for public one",
       "Received ack from public address"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A future settles only once, so each case needs new requests. They replace the members
    // because first() reads those.
    toPublic = std::make_shared<MCUAuthentify>("someone", "secret", 1);
    toPrivate = std::make_shared<MCUAuthentify>("someone", "secret", 1);
    const auto givenUp = test.publicGivenUp ? toPublic : toPrivate;
    const auto answered = test.publicGivenUp ? toPrivate : toPublic;
    const auto answeringSocket = test.publicGivenUp ? FakeMediaServer::Private : FakeMediaServer::Public;
    send(givenUp, test.publicGivenUp ? FakeMediaServer::Public : FakeMediaServer::Private);
    // Gives this request a head start of one resend: it has two copies when the other has one, and
    // so runs out of sendings while the other is still pending.
    clock->advance(std::chrono::seconds(NetworkFilter::kResendSeconds + 1));
    ASSERT_TRUE(waitUntil([&] { return copiesOf(*givenUp) == 2; }));
    send(answered, answeringSocket);
    giveUp(*givenUp);
    ASSERT_FALSE(ready(*answered));
    LogCapture log(true);

    bool fromPublic = test.publicGivenUp;
    // firstAnswer blocks until the second request is settled, so it runs on its own thread while
    // this one sends the answer.
    std::future<std::shared_ptr<MCUAuthentifyAck>> result =
        std::async(std::launch::async, [&] { return first(fromPublic); });
    // The log line shows that the call already waits on the other request; an answer sent earlier
    // could be there before the wait began.
    ASSERT_TRUE(waitUntil([&] { return log.contains(test.waiting); }));
    answer(*answered, answeringSocket);

    ASSERT_EQ(result.wait_for(testing_support::patience()), std::future_status::ready);
    EXPECT_NE(result.get(), nullptr);
    EXPECT_EQ(fromPublic, !test.publicGivenUp);
    EXPECT_TRUE(log.contains(test.taken));
  }
}

}  // namespace
