#include "QZSystemTestSupport.h"

#include "ZenInet.h"
#include "ZenSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace qz_test;
using namespace std::chrono_literals;

namespace {

// The call code of the rows, and another one; neither is a query the client resynchronises with. A reply carries
// the rank of the call it answers among the calls of its code (100 more for the other codes), so that a result
// shows whose reply a call took.
constexpr uint8_t kCode = 3;
constexpr uint8_t kOther = 9;
// The queries the client resynchronises with, in its order of choice.
constexpr uint8_t kResync = QZSystem::kMaxVideosCall;
constexpr uint8_t kSecondResync = QZContactManager::kGetDirectoriesCall;
constexpr uint8_t kThirdResync = QZSTUNManager::kGetStunLocationCall;
constexpr uint32_t kTimeoutSeconds = 15;
// The conference client's keep-alive period.
constexpr uint32_t kKeepAlivePeriod = 5;

// What the double does for the n-th call (1 based) of a code it reads; any other call gets its own reply.
using Behaviour = std::function<FakeReply(FakeSessionServer&)>;
using Script = std::map<std::pair<uint8_t, int>, Behaviour>;

FakeReply ownReply(uint8_t code, int rank) { return FakeReply::ok(makeList(ZenInt4(code == kCode ? rank : 100 + rank))); }

FakeReply never(FakeSessionServer&) { return FakeReply::none(); }

// The reply of an earlier call, given by code and rank, echoing its code or another.
struct Late {
  uint8_t code;
  int rank;
  std::optional<uint8_t> echo = std::nullopt;
};

// The double writes the late replies of earlier calls before its answer.
Behaviour lateThen(std::vector<Late> late, FakeReply answer) {
  return [late, answer](FakeSessionServer& server) {
    for (const Late& reply : late) {
      server.pushRaw(
          FakeSessionServer::replyFrame(0, reply.echo.value_or(reply.code), *ownReply(reply.code, reply.rank).items));
    }
    return answer;
  };
}

// The same, when the call the double answers is the one it read right after a call of the code; else the answer
// alone.
Behaviour lateRightAfter(uint8_t code, std::vector<Late> late, FakeReply answer) {
  return [late, answer, code](FakeSessionServer& server) {
    const std::vector<FakeCall> calls = server.calls();
    if (calls.size() >= 2 && calls[calls.size() - 2].code == code) return lateThen(late, answer)(server);
    return answer;
  };
}

enum class Step {
  kAnswered,   // the call gets a reply, the clock still
  kTimesOut,   // the clock moves past the call's deadline once its thread waits
  kRestart,    // Stop, then a new connection
  kLinkLost,   // the server closes the connection, then Initialize opens a new one
  kMoveToIPv6, // Connect logs in on the IPv4 connection, moves to IPv6 and logs in there
};

struct Action {
  Step step;
  uint8_t code = kCode;
  std::string expected;  // the call's result
  uint64_t lateBefore = 0;  // late replies dropped before the clock moves, or before the next step
};

struct Case {
  const char* name;
  Script script;
  std::vector<Action> actions;
  uint64_t lateReplies;
  std::string wire;  // the codes of the calls the double read, in order
};

class QZReplyOrderTest : public QZSystemFixture {
 protected:
  void SetUp() override {
    QZSystemFixture::SetUp();
    useFakeClock();
  }

  // Serves the row's codes and the resynchronising queries by the script, in the order the double reads them,
  // counting the calls of each code afresh.
  void serve(const Script& script) {
    auto ranks = std::make_shared<std::map<uint8_t, std::atomic<int>>>();
    const uint8_t served[] = {kCode, kOther, kResync, kSecondResync, kThirdResync};
    for (const uint8_t code : served) (*ranks)[code] = 0;
    for (const uint8_t code : served) {
      server.setHandler(code, [this, code, ranks, script](const FakeCall&) {
        const int rank = ++(*ranks)[code];
        const auto scripted = script.find({code, rank});
        return scripted != script.end() ? scripted->second(server) : ownReply(code, rank);
      });
    }
  }

  // The codes of the calls the double read from the first-th on, in order.
  std::string wire(size_t first) {
    const std::vector<FakeCall> calls = server.calls();
    std::string codes;
    for (size_t index = first; index < calls.size(); ++index) {
      codes += (codes.empty() ? "" : " ") + std::to_string(calls[index].code);
    }
    return codes;
  }

  // A call of the code on a thread of its own: "status/echo items", or "(none)". An answered call must return while
  // the clock stands still; a call that times out sees the clock moved past its deadline, again and again while
  // its thread waits, so that a caller that took its deadline late cannot hang the test.
  std::string ask(const Action& action) {
    const auto work = [&] { return call(action.code, kTimeoutSeconds); };
    const std::chrono::seconds step(kTimeoutSeconds + 1);
    if (action.step == Step::kTimesOut) {
      // The clock moves once the replies the row expects dropped were: the call then waits for nothing more.
      const auto dropped = [&] { return system->DroppedFrameCount(QZSystem::kDropLateReply) >= action.lateBefore; };
      const std::string result = outwaited(work, step, dropped);
      EXPECT_TRUE(dropped());
      return result;
    }
    // An answer must come with the clock still; a call that waits for none is ended, and shows it.
    const auto before = (*fakeClock)->now();
    const std::string result = outwaited(work, step, [] { return false; });
    return (*fakeClock)->now() == before ? result : "(waited out its time-out) " + result;
  }

  // The row on a connection to the double; with the IPv6 move, on a dual-stack address of the double, so that
  // Connect moves to ::1.
  void run(const Case& test, const std::optional<ZenInet>& dualStack = std::nullopt) {
    serve(test.script);
    if (dualStack) {
      system->Initialize(*dualStack, server.port(), 2, clientContext.get());
      ASSERT_TRUE(system->start());
    } else {
      connect(server);
    }
    const size_t callsBefore = server.calls().size();
    size_t callsMade = 0;
    // The double ranks a call when it reads it: every call made must have been read before its connection ends.
    const auto allRead = [&] { return server.calls().size() >= callsBefore + callsMade; };
    for (size_t index = 0; index < test.actions.size(); ++index) {
      const Action& action = test.actions[index];
      switch (action.step) {
        case Step::kAnswered:
        case Step::kTimesOut:
          ++callsMade;
          EXPECT_EQ(ask(action), action.expected) << test.name << ", step " << index;
          EXPECT_TRUE(waitUntil([&] { return lateReplies() >= action.lateBefore; })) << test.name << ", step " << index;
          break;
        case Step::kRestart:
          ASSERT_TRUE(waitUntil(allRead)) << test.name;
          system->Stop();
          connect(server);
          break;
        case Step::kLinkLost:
          ASSERT_TRUE(waitUntil(allRead)) << test.name;
          server.closeConnection();
          ASSERT_TRUE(waitUntil([&] { return !system->isRunning(); })) << test.name;
          connect(server);
          break;
        case Step::kMoveToIPv6:
          system->Connect("alice", "secret");
          EXPECT_EQ(server.connectionCount(), 2u) << test.name;
          break;
      }
    }
    EXPECT_EQ(system->DroppedFrameCount(QZSystem::kDropLateReply), test.lateReplies) << test.name;
    EXPECT_EQ(wire(callsBefore), test.wire) << test.name;
  }

  std::optional<ZenInet> dualStack() { return dualStackLoopback(server); }

  uint64_t lateReplies() { return system->DroppedFrameCount(QZSystem::kDropLateReply); }
};

Action answered(uint8_t code, const std::string& expected, uint64_t lateAfter = 0) {
  return {Step::kAnswered, code, expected, lateAfter};
}
Action timesOut(uint8_t code, uint64_t lateBefore = 0) { return {Step::kTimesOut, code, "(none)", lateBefore}; }
Action between(Step step) { return {step, kCode, "", 0}; }

// The next two calls of the row's code, then two of the other code: each gets its own reply.
std::vector<Action> thenOwnReplies(std::vector<Action> actions, int nextRank, int nextOtherRank = 1) {
  for (int rank = nextRank; rank < nextRank + 2; ++rank) {
    actions.push_back(answered(kCode, "0/3 { " + std::to_string(rank) + " }"));
  }
  for (int rank = nextOtherRank; rank < nextOtherRank + 2; ++rank) {
    actions.push_back(answered(kOther, "0/9 { " + std::to_string(100 + rank) + " }"));
  }
  return actions;
}

FakeReply withEcho(FakeReply reply, uint8_t echo) {
  reply.echo = echo;
  return reply;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // The call stays owed its own reply, which may still come: the next call resynchronises first.
      {"wrong echo: the call's answer, refused",
       {{{kCode, 1}, [](FakeSessionServer&) { return withEcho(ownReply(kCode, 1), 13); }}},
       thenOwnReplies({answered(kCode, "0/13 { 1 }")}, 2), 0, "3 12 3 3 9 9"},
      {"wrong item type: the call's answer, refused",
       {{{kCode, 1}, [](FakeSessionServer&) { return FakeReply::ok(makeList(ZenString("four"))); }}},
       thenOwnReplies({answered(kCode, "0/3 { four }")}, 2), 0, "3 3 3 9 9"},
      // The late reply comes before the server answers the query that resynchronises.
      {"late reply, then a refusal of the same code",
       {{{kCode, 1}, never},
        {{kResync, 1}, lateThen({{kCode, 1}}, ownReply(kResync, 1))},
        {{kCode, 2}, [](FakeSessionServer&) { return FakeReply::refused(8, makeList(ZenInt4(2))); }}},
       thenOwnReplies({timesOut(kCode), answered(kCode, "8/3 { 2 }")}, 3), 1, "3 12 3 3 3 9 9"},
      {"late reply, then a sound reply of the same code",
       {{{kCode, 1}, never}, {{kResync, 1}, lateThen({{kCode, 1}}, ownReply(kResync, 1))}},
       thenOwnReplies({timesOut(kCode), answered(kCode, "0/3 { 2 }")}, 3), 1, "3 12 3 3 3 9 9"},
      // The call of the other code goes unwritten: the query before it gave up.
      {"two calls that gave up, answered late, oldest first",
       {{{kCode, 1}, never},
        {{kResync, 1}, never},
        {{kSecondResync, 1}, lateThen({{kCode, 1}, {kResync, 1}}, ownReply(kSecondResync, 1))}},
       thenOwnReplies({timesOut(kCode), timesOut(kOther), answered(kCode, "0/3 { 2 }")}, 3), 2,
       "3 12 13 3 3 3 9 9"},
      // The query before the first call of the owed code shows the call was never answered.
      {"a call never answered, then three answered calls of its code",
       {{{kCode, 1}, never}},
       thenOwnReplies({timesOut(kCode), answered(kCode, "0/3 { 2 }")}, 3), 0, "3 12 3 3 3 9 9"},
      {"a call never answered, then a call of another code",
       {{{kCode, 1}, never}},
       thenOwnReplies({timesOut(kCode), answered(kOther, "0/9 { 101 }")}, 2, 2), 0, "3 12 9 3 3 9 9"},
      // The late reply, echoing the code of the calls that follow, comes before the answer to the call written next:
      // the query.
      {"late reply echoing the next call's code",
       {{{kCode, 1}, never},
        {{kResync, 1}, lateRightAfter(kCode, {{kCode, 1, kOther}}, ownReply(kResync, 1))},
        {{kOther, 1}, lateRightAfter(kCode, {{kCode, 1, kOther}}, ownReply(kOther, 1))}},
       {timesOut(kCode), answered(kOther, "0/9 { 101 }"), answered(kOther, "0/9 { 102 }"),
        answered(kOther, "0/9 { 103 }")},
       1, "3 12 9 9 9"},
      // The protocol cannot tell a late reply echoing the query's code from the query's answer: the query takes it,
      // its own reply ends the next call refused, and that call's reply is dropped late. The call after is sound.
      {"late reply echoing the query's code",
       {{{kCode, 1}, never},
        {{kResync, 1}, [](FakeSessionServer&) { return withEcho(ownReply(kCode, 1), kResync); }},
        {{kCode, 2}, lateThen({{kResync, 1}}, ownReply(kCode, 2))}},
       thenOwnReplies({timesOut(kCode), answered(kCode, "0/12 { 101 }", 1)}, 3), 1, "3 12 3 3 3 9 9"},
      // A call of the first query's code is preceded by another query: the late reply echoing that code is the owed
      // call's, and the call gets its own.
      {"late reply echoing the code of a call preceded by a query",
       {{{kCode, 1}, never}, {{kSecondResync, 1}, lateThen({{kCode, 1, kResync}}, ownReply(kSecondResync, 1))}},
       {timesOut(kCode), answered(kResync, "0/12 { 101 }"), answered(kCode, "0/3 { 2 }")}, 1, "3 13 12 3"},
      {"wrong echo on a call while another is owed",
       {{{kCode, 1}, never}, {{kOther, 1}, [](FakeSessionServer&) { return withEcho(ownReply(kOther, 1), 13); }}},
       {timesOut(kCode), answered(kOther, "0/13 { 101 }"), answered(kCode, "0/3 { 2 }"),
        answered(kOther, "0/9 { 102 }")},
       0, "3 12 9 12 3 9"},
      // Both usual queries owed: the third one resynchronises.
      {"a call of the first query's code and its query never answered",
       {{{kResync, 1}, never}, {{kSecondResync, 1}, never}},
       {timesOut(kResync), timesOut(kResync), answered(kResync, "0/12 { 102 }"), answered(kResync, "0/12 { 103 }"),
        answered(kResync, "0/12 { 104 }"), answered(kResync, "0/12 { 105 }")},
       0, "12 13 24 12 12 12 12"},
      // The call after the query's time-out is not written; the query is owed then, and the next call of the
      // row's code resynchronises with the other query.
      {"a call never answered, then its resynchronising query never answered",
       {{{kCode, 1}, never}, {{kResync, 1}, never}},
       thenOwnReplies({timesOut(kCode), timesOut(kCode)}, 2), 0, "3 12 13 3 3 9 9"},
      {"owed calls forgotten on Stop",
       {{{kCode, 1}, never}},
       thenOwnReplies({timesOut(kCode), between(Step::kRestart)}, 2), 0, "3 3 3 9 9"},
      {"owed calls forgotten by Initialize after a lost connection",
       {{{kCode, 1}, never}},
       thenOwnReplies({timesOut(kCode), between(Step::kLinkLost)}, 2), 0, "3 3 3 9 9"},
  };
  return table;
}

}  // namespace

TEST_F(QZReplyOrderTest, EachReplyGoesToTheCallItAnswers) {
  for (const Case& test : cases()) {
    run(test);
    system->Stop();
    // Counts start afresh for the next row.
    TearDown();
    SetUp();
  }
}

// A call owed on the IPv4 connection owes nothing after the move to IPv6: the query before the login on the IPv4
// connection, the logins on both connections and the STUN query, then every call gets its own reply with no query
// before it.
TEST_F(QZReplyOrderTest, OwedCallsAreGoneAfterTheMoveToIPv6) {
  const std::optional<ZenInet> dual = dualStack();
  if (!dual) GTEST_SKIP() << "IPv6 loopback not reachable";
  struct CompatibilityReset {
    ~CompatibilityReset() { ZenSocket::resetNetworkCompatibility(); }
  } reset;
  run({"owed calls gone after the move to IPv6",
       {{{kCode, 1}, never}},
       thenOwnReplies({timesOut(kCode), between(Step::kMoveToIPv6)}, 2),
       0,
       "3 12 0 0 24 3 3 9 9"},
      *dual);
}

// Three calls of one code: the first reply echoes another code, the second carries an item of the wrong type, the
// third is sound. The first two fail at once, the third returns the account's value; no clock moves.
TEST_F(QZReplyOrderTest, OddAnswersEndTheirCallsAtOnceAndTheNextCallGetsItsOwn) {
  std::atomic<int> asked{0};
  server.setHandler(QZSystem::kMaxVideosCall, [&](const FakeCall&) {
    switch (++asked) {
      case 1:
        return withEcho(FakeReply::ok(makeList(ZenInt4(2))), 13);
      case 2:
        return FakeReply::ok(makeList(ZenString("2")));
      default:
        return FakeReply::ok(makeList(ZenInt4(4)));
    }
  });
  connect(server);
  auto calls = std::async(std::launch::async, [&] {
    std::vector<uint32_t> values;
    for (int index = 0; index < 3; ++index) values.push_back(system->GetMaxVideos());
    return values;
  });
  const bool returned = calls.wait_for(testing_support::patience()) == std::future_status::ready;
  if (!returned) {
    testing_support::runUntil([&] { return calls.wait_for(0s) == std::future_status::ready; },
                              [&] { (*fakeClock)->advance(std::chrono::seconds(system->GetReplyTimeout() + 1)); });
  }
  ASSERT_TRUE(returned);
  EXPECT_EQ(calls.get(), (std::vector<uint32_t>{1, 1, 4}));
  EXPECT_EQ(system->DroppedFrameCount(QZSystem::kDropLateReply), 0u);
}

// The call's time-out bounds the whole call: a query answered late leaves the call only what is left of it.
TEST_F(QZReplyOrderTest, TheQueryBeforeACallTakesFromTheCallsTimeOut) {
  serve({{{kCode, 1}, never}, {{kResync, 1}, never}, {{kCode, 2}, never}});
  connect(server);
  EXPECT_EQ(ask(timesOut(kCode)), "(none)");
  auto pending = std::async(std::launch::async, [&] { return call(kCode, kTimeoutSeconds); });
  const auto returned = [&] { return pending.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(server.waitForCall(kResync, 1));
  (*fakeClock)->advance(std::chrono::seconds(kTimeoutSeconds - 5));
  server.pushRaw(FakeSessionServer::replyFrame(0, kResync, *ownReply(kResync, 1).items));
  ASSERT_TRUE(server.waitForCall(kCode, 2));
  (*fakeClock)->advance(4s);
  EXPECT_FALSE(returned()) << "the call gave up before its time-out";
  (*fakeClock)->advance(2s);
  const bool endedInTime = pending.wait_for(testing_support::patience()) == std::future_status::ready;
  if (!endedInTime) {
    testing_support::runUntil(returned, [&] { (*fakeClock)->advance(std::chrono::seconds(kTimeoutSeconds)); });
  }
  EXPECT_TRUE(endedInTime) << "the call waited past its time-out";
  EXPECT_EQ(pending.get(), "(none)");
  EXPECT_EQ(wire(0), "3 12 3");
}

// Notifications are no replies: one read between a call and its reply neither answers the call nor is lost.
TEST_F(QZReplyOrderTest, NotificationsBetweenCallAndReplyAreDispatched) {
  EventRecorder listener;
  system->addListener(13, &listener);
  server.setHandler(kCode, [&](const FakeCall&) {
    server.pushNotification(13, *makeList(ZenInt4(7)));
    return FakeReply::ok(makeList(ZenInt4(1)));
  });
  connect(server);
  EXPECT_EQ(ask(answered(kCode, "")), "0/3 { 1 }");
  ASSERT_TRUE(listener.waitFor(13));
  EXPECT_EQ(listener.events().at(0).data, "{ 7 }");
  system->removeListener(13, &listener);
}

// The keep-alive is a call of the first query's code: once a 12 and the query 13 before the next 12 went unanswered,
// it resynchronises with the third query, gets its own reply, and the link stays up for three keep-alive periods.
TEST_F(QZReplyOrderTest, KeepAliveAfterItsCodeAndItsQueryWentUnansweredKeepsTheLinkUp) {
  recreate(kKeepAlivePeriod);
  serve({{{kResync, 1}, never}, {{kSecondResync, 1}, never}});
  // The session thread starts after the two calls: its timers would make the keep-alive call between them, as the
  // clock moves past their deadlines.
  system->Initialize(loopback(), server.port(), 2, clientContext.get());
  EXPECT_EQ(ask(timesOut(kResync)), "(none)");
  EXPECT_EQ(ask(timesOut(kResync)), "(none)");
  ASSERT_TRUE(system->start());
  // The clock has passed the idle period already: the first keep-alive goes at once, each next one a period later.
  for (size_t period = 1; period <= 3; ++period) {
    if (period > 1) (*fakeClock)->advance(std::chrono::seconds(kKeepAlivePeriod));
    ASSERT_TRUE(server.waitForCall(kResync, 1 + period)) << "keep-alive " << period;
    // Its reply read and the call returned: the idle count starts from here.
    awaitSessionPass();
  }
  EXPECT_EQ(wire(0), "12 13 24 12 12 12");
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 0u);
  EXPECT_TRUE(system->IsLinkUp());
  EXPECT_FALSE(log.contains("QZlib: OnDisconnect"));
}

// A refused reply leaves a trace: the first of a cause is logged at once with the call's code and the reason, those
// that follow within the interval are summed into one line once it has passed.
TEST_F(QZReplyOrderTest, RefusedRepliesAreLoggedFirstAtOnceThenSummed) {
  std::atomic<int> asked{0};
  server.setHandler(kResync, [&](const FakeCall&) {
    return ++asked <= 3 ? FakeReply::ok(makeList(ZenString("4"))) : withEcho(FakeReply::ok(makeList(ZenInt4(4))), 25);
  });
  connect(server);
  const std::string refused = "QZlib: call 12 refused its reply from " + loopback().toString() + ":" +
                              std::to_string(server.port()) + ": ";
  const std::string itemsLine = refused + "its items are not what the call reads";
  EXPECT_EQ(system->GetMaxVideos(), 1u);
  EXPECT_EQ(log.count(itemsLine), 1u);
  EXPECT_EQ(system->GetMaxVideos(), 1u);
  EXPECT_EQ(system->GetMaxVideos(), 1u);
  EXPECT_EQ(log.countStartingWith(itemsLine), 1u) << "a refusal within the interval was logged on its own";
  // Another cause has lines of its own.
  EXPECT_EQ(system->GetMaxVideos(), 1u);
  EXPECT_EQ(log.count(refused + "it echoes call 25"), 1u);

  (*fakeClock)->advance(ZenDropCounter::kInterval);
  EXPECT_TRUE(waitUntil([&] { return log.contains(itemsLine + " (and 1 more since the last report)"); }));
  EXPECT_EQ(system->DroppedFrameCount(QZSystem::kRefusedItems), 3u);
  EXPECT_EQ(system->DroppedFrameCount(QZSystem::kRefusedOtherEcho), 1u);
}

// A success whose items the call cannot read is refused and counted, as GetMaxVideos refuses its own; a refusal by the
// server, or another call's echo (counted under its own cause), is not refused for its items. The folder's creation
// fails as it did.
TEST_F(QZReplyOrderTest, SuccessesWithItemsTheCallCannotReadAreRefused) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool created;
    uint64_t refused;
  };
  const Case cases[] = {
      {"the folder's id", FakeReply::ok(makeList(ZenInt4(5))), true, 0},
      {"a text for the id", FakeReply::ok(makeList(ZenString("5"))), false, 1},
      {"no item", FakeReply::ok(), false, 1},
      {"refused", FakeReply::refused(3, makeList(ZenString("5"))), false, 0},
      {"another call's echo", withEcho(FakeReply::ok(makeList(ZenString("5"))), kOther), false, 0},
  };
  connect(server);
  for (const Case& test : cases) {
    server.setHandler(QZContactManager::kCreateDirectoryCall, [&](const FakeCall&) { return test.reply; });
    const uint64_t before = system->DroppedFrameCount(QZSystem::kRefusedItems);
    EXPECT_EQ(system->GetContactManager().CreateDirectory(test.name), test.created) << test.name;
    EXPECT_EQ(system->DroppedFrameCount(QZSystem::kRefusedItems) - before, test.refused) << test.name;
  }
  EXPECT_EQ(log.count("QZlib: call 14 refused its reply from " + loopback().toString() + ":" +
                      std::to_string(server.port()) + ": its items are not what the call reads"),
            1u);
}
