/*
 * Exercises the connection of QZSystem and its session thread against a TLS server double: start,
 * stop and restart, calls and their replies, notifications, timers, bad frames and lost
 * connections. A test sets handlers by call code, adds its listeners, connects and then calls or
 * lets the double push frames. Replies go back to the waiting caller, while notifications reach
 * listeners on the session thread once no call is in progress. Recorders are locals of the tests,
 * so they are removed from the system before they go out of scope.
 */
#include "QZSystemTestSupport.h"

#include "FakeClock.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"
#include "ZenTimerListener.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace qz_test;
using namespace std::chrono_literals;

namespace {

// A handler answering [n] for every call, n counting the calls it answered.
FakeSessionServer::Handler counting() {
  // The count lives behind a shared pointer, so copies of the handler continue one numbering.
  auto answered = std::make_shared<std::atomic<int>>(0);
  return [answered](const FakeCall&) { return FakeReply::ok(makeList(ZenInt4(++*answered))); };
}

FakeSessionServer::Handler answering(int value) {
  return [value](const FakeCall&) { return FakeReply::ok(makeList(ZenInt4(value))); };
}

std::string socketErrorText(int code) { return ZenSocketException(code).what(); }

class QZSystemTest : public QZSystemFixture {};

}  // namespace

TEST(QZSystemInstance, FirstPeriodIsKeptAndReleaseMakesANewInstance) {
  const auto first = QZSystem::GetInstance(5);
  // The period is taken when the instance is made. The 15 asked for here is ignored and 5 stays,
  // until a release lets the next request create an instance with 15.
  const auto again = QZSystem::GetInstance(15);
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->GetKeepAlivePeriod(), 5u);
  QZSystem::ReleaseInstance();
  const auto fresh = QZSystem::GetInstance(15);
  EXPECT_NE(first, fresh);
  EXPECT_EQ(fresh->GetKeepAlivePeriod(), 15u);
  // Released again so that a later test does not find this instance with its period of 15.
  QZSystem::ReleaseInstance();
}

TEST_F(QZSystemTest, CallsGetTheirRepliesOverTls13AndTls12) {
  for (const int kind : {ZEN_PROTOCOL_TLS, ZEN_PROTOCOL_TLSV1_2}) {
    FakeSessionServer target(kind);
    target.setHandler(12, answering(4));
    connect(target);
    // The text holds the reply's status, the echoed call code and the items: status 0, call 12,
    // one item 4.
    EXPECT_EQ(call(12), "0/12 { 4 }");
    const auto logged = target.waitForCall(12);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->arguments->getCount(), 0);
    // The double is destroyed at the end of each round, so the connection to it is closed first
    // and the same system can be started for the next one.
    system->Stop();
  }
}

TEST_F(QZSystemTest, RefusesAServerOfAnotherCaOrHost) {
  const testing_support::TestCredential otherCa = testing_support::TestPki::makeCa("Other Root");
  testing_support::TemporaryDirectory folder;
  // This context knows the other root alone, so the double's certificate has no issuer it can
  // accept. The failure comes out of Initialize, before any session thread is started.
  ContextHolder distrusting(ZenSSLContext::create());
  distrusting->setProtocol(ZEN_PROTOCOL_TLS);
  distrusting->setCiphers(ZEN_CIPHER_DEFAULT);
  distrusting->loadCAFile(otherCa.writeTo(folder.path(), "other").certificate.string());

  EXPECT_THROW(system->Initialize(loopback(), server.port(), 2, distrusting.get()), ZenSocketException);
  // The double's certificate names localhost and the loopback addresses only.
  ZenInet elsewhere(std::string("127.0.0.1"));
  // The address still leads to the double and its CA is the accepted one; the host name is the
  // single thing that does not match.
  elsewhere.setHost("elsewhere.test");
  EXPECT_THROW(system->Initialize(elsewhere, server.port(), 2, clientContext.get()), ZenSocketException);

  size_t refusals = 0;
  for (const std::string& line : log.lines()) {
    refusals += line.find("QZLib: ZenSocketException in Initialize: ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(refusals, 2u);
  EXPECT_FALSE(system->IsLinkUp());
}

TEST_F(QZSystemTest, SecondInitializeStoresOnlyAddressAndPort) {
  connect(server);
  system->Initialize(ZenInet(0x0A000001u), 4242, 0, clientContext.get());
  EXPECT_EQ(system->GetServerPort(), 4242);
  EXPECT_EQ(system->GetServerAddress().getIPv4(), 0x0A000001u);
  EXPECT_EQ(system->GetSessionManager().GetConnectionMode(), 2);
  EXPECT_TRUE(system->IsServerPublic());
  ASSERT_TRUE(server.waitForConnections(1));
  EXPECT_EQ(server.connectionCount(), 1u);
  server.setHandler(12, answering(1));
  EXPECT_EQ(call(12), "0/12 { 1 }");
}

TEST_F(QZSystemTest, RestartsAfterStop) {
  server.setHandler(12, counting());
  connect(server);
  EXPECT_EQ(call(12), "0/12 { 1 }");
  system->Stop();
  EXPECT_FALSE(system->IsLinkUp());
  connect(server);
  // The answer 2 continues the double's count, so the call went to the same double over its second
  // connection.
  EXPECT_EQ(call(12), "0/12 { 2 }");
  EXPECT_EQ(server.connectionCount(), 2u);
  // A stop that was asked for is not a lost connection and raises no event.
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 0u);
}

TEST_F(QZSystemTest, CallWithoutConnectionThrowsClosed) {
  ZenMessage frame = callFrame(12);
  try {
    system->SendCall(frame, 1);
    ADD_FAILURE() << "no exception";
  } catch (const ZenSocketException& error) {
    EXPECT_EQ(std::string(error.what()), socketErrorText(ZENECLOSED));
  }
  // The call-in-progress mark was undone: the session thread of a later connection dispatches.
  connect(server);
  EXPECT_TRUE(system->isRunning());
}

TEST_F(QZSystemTest, ThreadWithoutConnectionRaisesDisconnectedAndLeaves) {
  // Starting succeeds even though Initialize was never called; the thread finds out at its first
  // read that there is no stream.
  ASSERT_TRUE(system->start());
  ASSERT_TRUE(events.waitFor(QZSystem::kDisconnectedEvent));
  // The event is raised while the thread is still on its way out, so its end is polled for instead
  // of checked at once.
  ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); }));
  EXPECT_TRUE(log.contains("QZlib: ZenSocketException in Run 1: input stream is not available"));
  EXPECT_TRUE(log.contains("QZlib: Leaving..."));
}

TEST_F(QZSystemTest, NotificationsReachTheListenersOfTheirCodeOnTheSessionThread) {
  EventRecorder first;
  EventRecorder second;
  first.action = [](unsigned char, void* data) {
    // The first listener refuses notifications that carry 1: the second misses those only.
    if (static_cast<ZenCollection*>(data)->getAs<ZenInt4>(0)->getValue() == 1) throw std::runtime_error("refused");
  };
  system->addListener(13, &first);
  system->addListener(13, &second);
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  // For the value 1 the first listener throws, which ends the round before the second is called
  // but leaves the session thread running. Code 6 concerns neither. The value 2 reaches both, so
  // the first sees two notifications and the second sees one.
  ASSERT_TRUE(server.pushNotification(13, *makeList(ZenInt4(1))));
  ASSERT_TRUE(server.pushNotification(6, *makeList(ZenInt4(9))));
  ASSERT_TRUE(server.pushNotification(13, *makeList(ZenInt4(2))));
  ASSERT_TRUE(first.waitFor(13, 2));
  ASSERT_TRUE(second.waitFor(13, 1));
  const auto seen = second.events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, "{ 2 }");
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  system->removeListener(13, &first);
  system->removeListener(13, &second);
}

TEST_F(QZSystemTest, ListenerCallsOnTheSessionThread) {
  server.setHandler(9, answering(99));
  EventRecorder listener;
  std::promise<std::string> result;
  listener.action = [&](unsigned char, void*) {
    ZenMessage frame = callFrame(9);
    // The call is made on the very thread that reads the connection. It has to read its own reply
    // while it waits, or it would never get one.
    const auto reply = system->SendCall(frame, 10);
    result.set_value(reply ? reply->getRoot()->toString() : "(none)");
  };
  system->addListener(7, &listener);
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  ASSERT_TRUE(server.pushNotification(7, *makeList(ZenInt4(1))));
  auto answer = result.get_future();
  // The bounded wait comes before get, so that a call that never ends fails the test instead of
  // hanging it.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "{ 99 }");
  system->removeListener(7, &listener);
}

TEST_F(QZSystemTest, NotificationsArrivingDuringACallWaitUntilItReturns) {
  std::atomic<bool> callReturned{false};
  std::atomic<bool> notifiedDuringCall{false};
  EventRecorder listener;
  // The session thread both reads the connection and dispatches: dispatching during the call would hold it here
  // before it reads the reply, so the call could not return while the listener waits. After the call, the test
  // thread marks its return at once, which ends the wait however slow the machine. Only a dispatch during the call
  // waits the bound out, or leaves the call to its own time-out: either shows the fault.
  listener.action = [&](unsigned char, void*) {
    if (!testing_support::waitUntil([&] { return callReturned.load(); })) notifiedDuringCall = true;
  };
  system->addListener(13, &listener);
  FakeReply slow = FakeReply::ok(makeList(ZenInt4(1)));
  slow.delay = 300ms;
  server.setHandler(12, [&](const FakeCall&) {
    // Pushed before the reply, which is held back for 300 ms: the notification arrives while the
    // caller is still waiting.
    server.pushNotification(13, *makeList(ZenInt4(5)));
    return slow;
  });
  connect(server);
  EXPECT_EQ(call(12), "0/12 { 1 }");
  callReturned = true;
  ASSERT_TRUE(listener.waitFor(13));
  EXPECT_FALSE(notifiedDuringCall);
  system->removeListener(13, &listener);
}

TEST_F(QZSystemTest, TimersRunOnlyInQuietPasses) {
  testing_support::ScopedFakeClock clock;
  struct Tick : ZenTimerListener {
    Tick() : ZenTimerListener(1) {}
    bool onTimer() override {
      ++ticks;
      return false;
    }
    // Atomic because the test reads it while the timer may be running on another thread.
    std::atomic<int> ticks{0};
  } tick;
  system->GetTimerManager().addListener(&tick);
  std::atomic<bool> replyReleased{false};
  server.setHandler(12, [&](const FakeCall&) {
    // Holding the reply back keeps the call in progress for as long as the test needs to watch the
    // timer.
    waitUntil([&] { return replyReleased.load(); });
    return FakeReply::ok();
  });
  connect(server);
  // The time-out of 100 lies far above the 2 seconds the clock is moved, so the call cannot expire
  // and end the busy period early.
  auto pending = std::async(std::launch::async, [&] { return call(12, 100); });
  ASSERT_TRUE(server.waitForCall(12));
  // The timer's interval of 1 is now over. It is due, and what holds it back is the pending call.
  clock->advance(2s);
  // Two handlers polled one after the other: a whole pass, timers included, ran after the advance.
  for (int pass = 0; pass < 2; ++pass) {
    std::atomic<bool> polled{false};
    boost::asio::post(system->GetIOContext(), [&] { polled = true; });
    ASSERT_TRUE(waitUntil([&] { return polled.load(); }));
  }
  EXPECT_EQ(tick.ticks, 0);
  replyReleased = true;
  EXPECT_EQ(pending.get(), "0/12 {  }");
  // Once the reply is taken the passes are quiet again and the overdue timer runs.
  EXPECT_TRUE(waitUntil([&] { return tick.ticks == 1; }));
  // The thread is stopped before the listener is removed and before the timer and the fake clock
  // are destroyed.
  system->Stop();
  system->GetTimerManager().removeListener(&tick);
}

TEST_F(QZSystemTest, UnansweredCallTimesOutAndItsLateReplyIsDropped) {
  useFakeClock();
  server.setHandler(6, answering(6));
  connect(server);
  // The clock moves 4 seconds against a time-out of 3. A call that runs out gives no reply and
  // throws nothing, unlike a call on a closed connection.
  EXPECT_EQ(outwaited([&] { return call(5, 3); }, 4s), "(none)");
  ASSERT_TRUE(server.waitForCall(5));
  // The late reply to call 5 lands after that call gave up; the next call takes its own reply.
  ASSERT_TRUE(server.pushReply(0, 5, *makeList(ZenInt4(5))));
  // Made twice on purpose: if the first call took the late frame, its own reply would be left over
  // for the second one.
  EXPECT_EQ(call(6), "0/6 { 6 }");
  EXPECT_EQ(call(6), "0/6 { 6 }");
  system->Stop();
}

TEST_F(QZSystemTest, StatusAndRepliesOfAnyStatusReachTheCaller) {
  // A refusal is not an exception at this level: SendCall hands over status 8 together with the
  // items, and judging them is left to the caller.
  server.setHandler(12, [](const FakeCall&) { return FakeReply::refused(8, makeList(ZenInt4(3))); });
  connect(server);
  EXPECT_EQ(call(12), "8/12 { 3 }");
}

TEST_F(QZSystemTest, HandWrittenFramesCrossTheConnection) {
  // Call 3 with true goes out as 07 00 00 00 00 03 08 01 00 03 01; the reply comes back as written by hand.
  server.setHandler(3, [&](const FakeCall&) {
    // The size is given because the frame contains zero bytes, at which a plain C string would
    // end. The length field takes 4 bytes and announces 8 more, which makes 12.
    server.pushRaw(std::string("\x08\x00\x00\x00\x01\x00\x03\x08\x01\x00\x03\x01", 12));
    return FakeReply::none();
  });
  connect(server);
  EXPECT_EQ(call(3, 10, makeList(ZenBool(1))), "0/3 " + makeList(ZenBool(1))->toString());
  const auto logged = server.waitForCall(3);
  ASSERT_TRUE(logged && logged->arguments);
  ASSERT_EQ(logged->arguments->getCount(), 1);
  ASSERT_NE(logged->arguments->getAs<ZenBool>(0), nullptr);
  EXPECT_EQ(logged->arguments->getAs<ZenBool>(0)->getValue(), 1);
}

TEST_F(QZSystemTest, FramesOfOtherKindsAndShortFramesAreDropped) {
  server.setHandler(12, answering(7));
  EventRecorder listener;
  system->addListener(13, &listener);
  connect(server);
  // The double can push once it has accepted the connection, so the test waits for that first.
  ASSERT_TRUE(server.waitForConnections(1));
  // A call from the server, frames of length 0 and 4, a kind the protocol does not know.
  ASSERT_TRUE(server.pushRaw(FakeSessionServer::frame({0, 13}, *makeList(ZenInt4(1)))));
  ASSERT_TRUE(server.pushRaw(std::string("\x00\x00\x00\x00", 4)));
  // The length field says 4, so the frame takes 8 bytes with the field itself.
  ASSERT_TRUE(server.pushRaw(std::string("\x04\x00\x00\x00\x02\x0d\x08\x00", 8)));
  ASSERT_TRUE(server.pushRaw(FakeSessionServer::frame({7, 13}, *makeList(ZenInt4(1)))));
  // A correct reply after four dropped frames shows that each was read to its end; a byte too many
  // or too few would put the next length field out of step.
  EXPECT_EQ(call(12), "0/12 { 7 }");
  ASSERT_TRUE(server.pushNotification(13, *makeList(ZenInt4(2))));
  ASSERT_TRUE(listener.waitFor(13));
  // The first event holds 2, so neither of the dropped frames that carried 1 for code 13 was
  // dispatched as a notification.
  EXPECT_EQ(listener.events().at(0).data, "{ 2 }");
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 0u);
  system->removeListener(13, &listener);
}

TEST_F(QZSystemTest, MalformedNotificationIsIgnoredAndTheNextOneDispatched) {
  EventRecorder listener;
  system->addListener(13, &listener);
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  // A list announcing two items that holds one.
  ASSERT_TRUE(server.pushRaw(std::string("\x0a\x00\x00\x00\x02\x0d\x08\x02\x00\x01\x01\x00\x00\x00", 14)));
  ASSERT_TRUE(server.pushNotification(13, *makeList(ZenInt4(2))));
  ASSERT_TRUE(listener.waitFor(13));
  EXPECT_EQ(listener.events().size(), 1u);
  EXPECT_EQ(system->DroppedFrameCount(QZSystem::kDropUnreadable), 1u);
  system->removeListener(13, &listener);
}

TEST_F(QZSystemTest, FrameCutAcrossRecordsWithPausesArrivesWhole) {
  EventRecorder listener;
  system->addListener(13, &listener);
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  const std::string frame = FakeSessionServer::notificationFrame(13, *makeList(ZenInt4(42), ZenInt4(43)));
  // The first cut falls inside the 4-byte length field, the second at byte 7, three bytes into the
  // content. The pauses make the pieces arrive apart, so a reader that takes what one read gives
  // for a whole frame would fail.
  ASSERT_TRUE(server.pushInPieces({frame.substr(0, 2), frame.substr(2, 5), frame.substr(7)}, 50ms));
  ASSERT_TRUE(listener.waitFor(13));
  EXPECT_EQ(listener.events().at(0).data, "{ 42, 43 }");
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 0u);
  system->removeListener(13, &listener);
}

TEST_F(QZSystemTest, ServerCloseRaisesDisconnectedOnceAndTheThreadLeaves) {
  for (const bool abrupt : {false, true}) {
    connect(server);
    // The double counts connections over its whole life, so the second round waits for 2. The
    // events add up in the same way, one for each round.
    ASSERT_TRUE(server.waitForConnections(abrupt ? 2 : 1));
    server.closeConnection(abrupt);
    ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); }));
    EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), abrupt ? 2u : 1u);
    EXPECT_TRUE(log.contains("QZlib: Leaving..."));
    bool logged = false;
    for (const std::string& line : log.lines()) {
      logged = logged || line.find("QZlib: ZenSocketException in Run 3: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    system->Stop();
  }
}

TEST_F(QZSystemTest, OverlongFrameClosesTheConnectionBeforeAllocating) {
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  const uint32_t length = ZenMessage::kMaxLength + 1;
  std::string field(4, '\0');
  // The length goes out lowest byte first, written by hand because no valid frame could be built
  // with it.
  for (int index = 0; index < 4; ++index) field[index] = static_cast<char>(length >> (8 * index));
  // Nothing follows the length field. The disconnection must therefore come from the number alone,
  // not from waiting for the content.
  ASSERT_TRUE(server.pushRaw(field));
  ASSERT_TRUE(events.waitFor(QZSystem::kDisconnectedEvent));
  ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); }));
  EXPECT_FALSE(system->IsLinkUp());
  ZenMessage frame = callFrame(12);
  EXPECT_THROW(system->SendCall(frame, 1), ZenSocketException);
}

TEST_F(QZSystemTest, CallerReturnsAtOnceWhenTheConnectionIsLost) {
  server.setHandler(12, [&](const FakeCall&) {
    server.closeConnection(true);
    return FakeReply::none();
  });
  connect(server);
  const auto started = std::chrono::steady_clock::now();
  // A transport failure, not a call left unanswered.
  EXPECT_THROW(call(12, 60), ZenSocketException);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(events.waitFor(QZSystem::kDisconnectedEvent));
}

TEST_F(QZSystemTest, ListenerCallEndsWhenTheConnectionIsLost) {
  server.setHandler(9, [&](const FakeCall&) {
    server.closeConnection(true);
    return FakeReply::none();
  });
  EventRecorder listener;
  std::promise<std::string> result;
  listener.action = [&](unsigned char, void*) {
    ZenMessage frame = callFrame(9);
    // On the session thread the loss shows as an empty reply, where a caller on another thread
    // gets a ZenSocketException. The listener then returns normally, and the thread raises the
    // event and leaves.
    const auto reply = system->SendCall(frame, 60);
    result.set_value(reply ? "reply" : "(none)");
  };
  system->addListener(7, &listener);
  connect(server);
  ASSERT_TRUE(server.waitForConnections(1));
  ASSERT_TRUE(server.pushNotification(7, *makeList(ZenInt4(1))));
  auto answer = result.get_future();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "(none)");
  ASSERT_TRUE(events.waitFor(QZSystem::kDisconnectedEvent));
  ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); }));
  system->removeListener(7, &listener);
}

TEST_F(QZSystemTest, CallsOfTwoThreadsAndOfTheSessionThreadDoNotDeadlock) {
  server.setHandler(12, answering(12));
  server.setHandler(9, answering(9));
  server.setHandler(6, [&](const FakeCall&) {
    FakeReply reply = FakeReply::ok(makeList(ZenInt4(6)));
    // Each reply to call 6 is followed by a notification 7, whose listener makes call 9 on the
    // session thread. Forty calls of code 6 thus bring forty calls from there, competing with
    // those of the two other threads.
    reply.pushesAfter.push_back(FakeSessionServer::notificationFrame(7, *makeList(ZenInt4(0))));
    return reply;
  });
  std::atomic<int> listenerFailures{0};
  EventRecorder listener;
  listener.action = [&](unsigned char, void*) {
    ZenMessage frame = callFrame(9);
    const auto reply = system->SendCall(frame, 10);
    // The second code byte of a reply is its echo; a value other than 9 would mean that the
    // listener got the reply meant for another thread.
    if (!reply || reply->getCode()[1] != 9) ++listenerFailures;
  };
  system->addListener(7, &listener);
  system->SetLoopPeriod(1);
  connect(server);
  constexpr int kCalls = 40;
  auto caller = [&](uint8_t code, const std::string& expected) {
    // Failures are counted and returned, so the comparison is made on the test thread.
    int failures = 0;
    for (int index = 0; index < kCalls; ++index) failures += call(code) == expected ? 0 : 1;
    return failures;
  };
  auto first = std::async(std::launch::async, caller, 12, "0/12 { 12 }");
  auto second = std::async(std::launch::async, caller, 6, "0/6 { 6 }");
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  // The last notifications may still be waiting when both callers are done, so all forty are
  // awaited before the failures are looked at.
  ASSERT_TRUE(listener.waitFor(7, kCalls));
  EXPECT_EQ(listenerFailures, 0);
  system->removeListener(7, &listener);
}
