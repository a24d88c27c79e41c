#include "QZSystemTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace qz_test;
using namespace std::chrono_literals;

namespace {

// The call code of the rows, and another one. A reply carries the rank of the call it answers among the calls of
// its code (100 more for the other code), so that a result shows whose reply a call took.
constexpr uint8_t kCode = 12;
constexpr uint8_t kOther = 9;
constexpr uint32_t kTimeoutSeconds = 15;

// What the double does for the n-th call of kCode (1 based); any other call gets its own reply.
using Script = std::map<int, std::function<FakeReply(FakeSessionServer&)>>;

FakeReply ownReply(uint8_t code, int rank) { return FakeReply::ok(makeList(ZenInt4(code == kCode ? rank : 100 + rank))); }

// The double writes the late replies of the earlier calls of kCode, by rank, before its answer.
std::function<FakeReply(FakeSessionServer&)> lateThen(std::vector<int> lateRanks, FakeReply answer) {
  return [lateRanks, answer](FakeSessionServer& server) {
    for (const int rank : lateRanks) server.pushRaw(FakeSessionServer::replyFrame(0, kCode, *makeList(ZenInt4(rank))));
    return answer;
  };
}

enum class Step {
  kAnswered,   // the call gets a reply, the clock still
  kTimesOut,   // the clock moves past the call's deadline once its thread waits
  kRestart,    // Stop, then a new connection
  kLinkLost,   // the server closes the connection, then Initialize opens a new one
};

struct Action {
  Step step;
  uint8_t code = kCode;
  std::string expected;  // the call's result
  uint64_t lateBefore = 0;  // late replies dropped before the clock moves
};

struct Case {
  const char* name;
  Script script;
  std::vector<Action> actions;
  uint64_t lateReplies;
};

class QZReplyOrderTest : public QZSystemFixture {
 protected:
  void SetUp() override {
    QZSystemFixture::SetUp();
    useFakeClock();
  }

  // Serves each code by the script, counting the calls of each code afresh.
  void serve(const Script& script) {
    auto ranks = std::make_shared<std::map<uint8_t, std::atomic<int>>>();
    (*ranks)[kCode] = 0;
    (*ranks)[kOther] = 0;
    for (const uint8_t code : {kCode, kOther}) {
      server.setHandler(code, [this, code, ranks, script](const FakeCall&) {
        const int rank = ++(*ranks)[code];
        const auto scripted = script.find(rank);
        if (code == kCode && scripted != script.end()) return scripted->second(server);
        return ownReply(code, rank);
      });
    }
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

  void run(const Case& test) {
    serve(test.script);
    connect(server);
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
      }
    }
    EXPECT_EQ(system->DroppedFrameCount(QZSystem::kDropLateReply), test.lateReplies) << test.name;
  }
};

Action answered(uint8_t code, const std::string& expected) { return {Step::kAnswered, code, expected}; }
Action timesOut(uint8_t code, uint64_t lateBefore = 0) { return {Step::kTimesOut, code, "(none)", lateBefore}; }
Action between(Step step) { return {step, kCode, "", 0}; }

// The next two calls of the row's code, then two of another code: each gets its own reply.
std::vector<Action> thenOwnReplies(std::vector<Action> actions, int nextRank, int nextOtherRank = 1) {
  for (int rank = nextRank; rank < nextRank + 2; ++rank) {
    actions.push_back(answered(kCode, "0/12 { " + std::to_string(rank) + " }"));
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
      {"wrong echo: the call's answer, refused",
       {{1, [](FakeSessionServer&) { return withEcho(ownReply(kCode, 1), 13); }}},
       thenOwnReplies({answered(kCode, "0/13 { 1 }")}, 2), 0},
      {"wrong item type: the call's answer, refused",
       {{1, [](FakeSessionServer&) { return FakeReply::ok(makeList(ZenString("four"))); }}},
       thenOwnReplies({answered(kCode, "0/12 { four }")}, 2), 0},
      {"late reply, then a refusal of the same code",
       {{1, [](FakeSessionServer&) { return FakeReply::none(); }},
        {2, lateThen({1}, FakeReply::refused(8, makeList(ZenInt4(2))))}},
       thenOwnReplies({timesOut(kCode), answered(kCode, "8/12 { 2 }")}, 3), 1},
      {"late reply, then a sound reply of the same code",
       {{1, [](FakeSessionServer&) { return FakeReply::none(); }}, {2, lateThen({1}, ownReply(kCode, 2))}},
       thenOwnReplies({timesOut(kCode), answered(kCode, "0/12 { 2 }")}, 3), 1},
      {"two calls that gave up, answered late, oldest first",
       {{1, [](FakeSessionServer&) { return FakeReply::none(); }},
        {2, [](FakeSessionServer&) { return FakeReply::none(); }},
        {3, lateThen({1, 2}, ownReply(kCode, 3))}},
       thenOwnReplies({timesOut(kCode), timesOut(kCode), answered(kCode, "0/12 { 3 }")}, 4), 2},
      // A reply of the same code cannot be told from the late one: each call of the code loses its reply to the
      // call before it, until a reply that echoes only a later call (another code) shows the first one was never
      // answered. From then on every call gets its own.
      {"a call never answered, then calls of its code",
       {{1, [](FakeSessionServer&) { return FakeReply::none(); }}},
       thenOwnReplies({timesOut(kCode), timesOut(kCode, 1), timesOut(kCode, 2), answered(kOther, "0/9 { 101 }")}, 4,
                      2),
       2},
      {"a call never answered, then a call of another code",
       {{1, [](FakeSessionServer&) { return FakeReply::none(); }}},
       thenOwnReplies({timesOut(kCode), answered(kOther, "0/9 { 101 }")}, 2, 2), 0},
      {"owed calls forgotten on Stop",
       {{1, [](FakeSessionServer&) { return FakeReply::none(); }}},
       thenOwnReplies({timesOut(kCode), between(Step::kRestart)}, 2), 0},
      {"owed calls forgotten by Initialize after a lost connection",
       {{1, [](FakeSessionServer&) { return FakeReply::none(); }}},
       thenOwnReplies({timesOut(kCode), between(Step::kLinkLost)}, 2), 0},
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

// Three calls of one code: the first reply echoes another code, the second carries an item of the wrong type, the
// third is sound. The first two fail at once, the third returns the account's value; no clock moves.
TEST_F(QZReplyOrderTest, OddAnswersEndTheirCallsAtOnceAndTheNextCallGetsItsOwn) {
  std::atomic<int> asked{0};
  server.setHandler(kCode, [&](const FakeCall&) {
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

// Notifications are no replies: one read between a call and its reply neither answers the call nor is lost.
TEST_F(QZReplyOrderTest, NotificationsBetweenCallAndReplyAreDispatched) {
  EventRecorder listener;
  system->addListener(13, &listener);
  server.setHandler(kCode, [&](const FakeCall&) {
    server.pushNotification(13, *makeList(ZenInt4(7)));
    return FakeReply::ok(makeList(ZenInt4(1)));
  });
  connect(server);
  EXPECT_EQ(ask(answered(kCode, "")), "0/12 { 1 }");
  ASSERT_TRUE(listener.waitFor(13));
  EXPECT_EQ(listener.events().at(0).data, "{ 7 }");
  system->removeListener(13, &listener);
}
