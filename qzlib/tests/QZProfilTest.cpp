/*
 * Loads the user's own profile with call 3 and another user's with call 28 from a fake server, and
 * checks which replies fill the fields. A reply of the wrong shape, or a refusal, still marks the
 * profile as loaded but leaves its fields empty; only the lack of a reply leaves it unloaded. The
 * handlers are replaced row by row over one connection, so the unanswered row stands last in each
 * table. One further test drives the clock by hand to bring in a reply after its call has given
 * up.
 */
#include "QZSystemTestSupport.h"

#include "QZProfil.h"
#include "QZReadableProfil.h"
#include "ZenDate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

using namespace qz_test;

namespace {

// A profile reply's list: items 0 to 6, an unused item 7, and the user id when given.
std::shared_ptr<ZenList> profileItems(bool withId, std::unique_ptr<ZenMsgType> date = nullptr,
                                      std::unique_ptr<ZenMsgType> id = nullptr) {
  // Own profiles are read from nine items or eight, other users' from exactly eight, so the flag
  // also serves to build a list of the wrong size.
  auto list = std::make_shared<ZenList>(withId ? 9 : 8);
  const char* texts[] = {"Martin", "Alice", nullptr, "Engineer", "a@example.test", "0123", "twilio=true"};
  for (uint32_t index = 0; index < 7; ++index) {
    // The null text at index 2 leaves that slot free for the date set below.
    if (texts[index]) list->set(index, std::make_unique<ZenString>(texts[index]));
  }
  // A caller may pass an item of another class here, or as the id, to build a list with the right
  // count and one wrong type.
  list->set(2, date ? std::move(date) : std::make_unique<ZenDate>(14, 7, 1990));
  list->set(7, std::make_unique<ZenString>(""));
  if (withId) list->set(8, id ? std::move(id) : std::make_unique<ZenInt4>(42));
  return list;
}

// A reply that comes ends its wait at once: a row that gets one may wait as long as a loaded machine needs. A row
// without one waits out its whole time-out, kept short.
constexpr uint32_t kAnsweredTimeoutSeconds = 30;
// This is a real wait, paid once by each table that has a row without a reply.
constexpr uint32_t kUnansweredTimeoutSeconds = 1;

class QZProfilTest : public QZSystemFixture {};

}  // namespace

TEST_F(QZProfilTest, OwnProfileRepliesAsATable) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool loaded;
    std::string lastName;
    int32_t userId;
  };
  // With eight items there is no id, so it stays -1 while the names are still read. One bad item
  // discards the whole list: a date sent as text also costs the last name and the id.
  const Case cases[] = {
      {"nine items", FakeReply::ok(profileItems(true)), true, "Martin", 42},
      {"eight items", FakeReply::ok(profileItems(false)), true, "Martin", -1},
      {"refused", FakeReply::refused(8, profileItems(true)), true, "", -1},
      {"seven items",
       FakeReply::ok(makeList(ZenString("a"), ZenString("b"), ZenDate(1, 1, 2000), ZenString("c"), ZenString("d"),
                              ZenString("e"), ZenString("f"))),
       true, "", -1},
      {"date not a date", FakeReply::ok(profileItems(true, std::make_unique<ZenString>("14/07/1990"))), true, "", -1},
      {"user id not a number", FakeReply::ok(profileItems(true, nullptr, std::make_unique<ZenString>("42"))), true, "",
       -1},
      {"no reply", FakeReply::none(), false, "", -1},
  };
  connect(server);
  for (const Case& test : cases) {
    system->SetReplyTimeout(test.reply.send ? kAnsweredTimeoutSeconds : kUnansweredTimeoutSeconds);
    server.setHandler(3, [reply = test.reply](const FakeCall&) { return reply; });
    QZProfil& profile = system->GetProfile();
    // The system hands out the same profile for every row, so without this the values of the row
    // before would show through.
    profile.Clear();
    system->LoadProfile();
    EXPECT_EQ(profile.isLoaded(), test.loaded) << test.name;
    EXPECT_EQ(profile.getLastName().toUtf8(), test.lastName) << test.name;
    EXPECT_EQ(profile.getUserId(), test.userId) << test.name;
  }
  const auto call = server.waitForCall(3);
  ASSERT_TRUE(call && call->arguments);
  // The own profile is asked for with a single true as its first argument.
  EXPECT_EQ(call->arguments->getAs<ZenBool>(0)->getValue(), 1);
}

TEST_F(QZProfilTest, ALateReplyIsNotTakenForTheNextCallOfItsCode) {
  testing_support::ScopedFakeClock& clock = useFakeClock();
  // Atomic because the handler may run on the server's thread and not on the test's.
  std::atomic<int> asked{0};
  server.setHandler(3, [&](const FakeCall&) {
    // The two replies differ on purpose. The late one is a success with "Martin" and 42, the
    // second a refusal, so taking the late one for the second call would show in the fields.
    return ++asked == 1 ? FakeReply::none() : FakeReply::refused(8, profileItems(true));
  });
  // The first call's reply comes only once the client writes again: before the answer of the query the client
  // sends ahead of the second call of the code.
  server.setHandler(QZSystem::kMaxVideosCall, [&](const FakeCall&) {
    // Pushed before the handler returns, so the late reply to call 3 is on the wire ahead of this
    // query's own answer.
    server.pushRaw(FakeSessionServer::replyFrame(0, 3, *profileItems(true)));
    return FakeReply::ok(makeList(ZenInt4(4)));
  });
  connect(server);
  QZProfil& profile = system->GetProfile();
  const std::chrono::seconds pastDeadline(system->GetReplyTimeout() + 1);
  // Moving the clock one second beyond the time-out makes the first call give up without a real
  // wait.
  outwaited([&] { system->LoadProfile(); }, pastDeadline);
  EXPECT_FALSE(profile.isLoaded());

  // The second call's answer comes with the clock still.
  const auto before = clock->now();
  // The condition is false throughout, so the clock is not moved; the call can end only through an
  // answer. The check below confirms that no time passed.
  outwaited([&] { system->LoadProfile(); }, pastDeadline, [] { return false; });
  ASSERT_EQ(clock->now(), before) << "the second call waited out its time-out";
  // The refusal: loaded, nothing read.
  EXPECT_TRUE(profile.isLoaded());
  EXPECT_EQ(profile.getLastName().toUtf8(), "");
  EXPECT_EQ(profile.getUserId(), -1);
  // The late frame is dropped and counted once, under its own reason, and also reported in the
  // log.
  EXPECT_EQ(system->DroppedFrameCount(QZSystem::kDropLateReply), 1u);
  EXPECT_EQ(log.countStartingWith("Dropped 1 frame(s) since the last report: late reply to a call that gave up"), 1u);
}

TEST_F(QZProfilTest, OwnProfileFieldsComeFromTheirItems) {
  connect(server);
  system->LoadProfile();
  const QZProfil& profile = system->GetProfile();
  // These values come from the fake server's own default profile, since no handler is set here.
  // Each field has a different value, so two swapped items would be noticed.
  EXPECT_EQ(profile.getLastName().toUtf8(), "Martin");
  EXPECT_EQ(profile.getFirstName().toUtf8(), "Alice");
  EXPECT_EQ(profile.getDate().toString(), ZenDate(14, 7, 1990).toString());
  EXPECT_EQ(profile.getFunction().toUtf8(), "Engineer");
  EXPECT_EQ(profile.getEmail().toUtf8(), "alice@example.test");
  EXPECT_EQ(profile.getPhoneNumber().toUtf8(), "+33 1 23 45 67 89");
  EXPECT_EQ(profile.getDescription().toUtf8(), "lang=fr;twilio=true");
  EXPECT_EQ(profile.getUserId(), 42);
}

TEST_F(QZProfilTest, UserProfileRepliesAsATable) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool loaded;
    std::string lastName;
  };
  // Status and items are good and only the echo is wrong: 12 where the call is 28. The reply ends
  // the wait, but its items are not used.
  FakeReply otherEcho = FakeReply::ok(profileItems(false));
  otherEcho.echo = 12;
  const Case cases[] = {
      {"eight items", FakeReply::ok(profileItems(false)), true, "Martin"},
      {"nine items", FakeReply::ok(profileItems(true)), true, ""},
      {"refused", FakeReply::refused(8, profileItems(false)), true, ""},
      {"date not a date", FakeReply::ok(profileItems(false, std::make_unique<ZenInt4>(1))), true, ""},
      // A refusal by its echo, before the unanswered call: a reply after that one would be taken for its late one.
      {"another call's echo", otherEcho, true, ""},
      {"no reply", FakeReply::none(), false, ""},
  };
  connect(server);
  for (const Case& test : cases) {
    system->SetReplyTimeout(test.reply.send ? kAnsweredTimeoutSeconds : kUnansweredTimeoutSeconds);
    server.setHandler(28, [reply = test.reply](const FakeCall&) { return reply; });
    // A fresh profile for each row, because one already loaded would not ask again.
    QZReadableProfil profile;
    profile.Load(77);
    EXPECT_EQ(profile.isLoaded(), test.loaded) << test.name;
    EXPECT_EQ(profile.getLastName().toUtf8(), test.lastName) << test.name;
    // The id is the one passed to Load, whatever the reply says: it is 77 without a reply too, and
    // in the nine-item row, whose list carries 42.
    EXPECT_EQ(profile.getUserId(), 77) << test.name;
  }
}

TEST_F(QZProfilTest, LoadedProfileAsksOnceUntilCleared) {
  connect(server);
  QZReadableProfil profile;
  profile.Load(7);
  // The profile is already loaded, so this sends nothing and the id stays 7.
  profile.Load(8);
  EXPECT_EQ(profile.getUserId(), 7);
  ASSERT_TRUE(server.waitForCall(28));
  EXPECT_EQ(server.calls().size(), 1u);
  EXPECT_EQ(server.calls()[0].arguments->getAs<ZenInt4>(0)->getValue(), 7);
  // Clear resets the id to -1 and the loaded state with it, which is what lets the next Load send
  // a call.
  profile.Clear();
  EXPECT_EQ(profile.getUserId(), -1);
  EXPECT_EQ(profile.getLastName().toUtf8(), "");
  profile.Load(8);
  // Waits for the second call of the code; the first is still among the recorded ones.
  const auto again = server.waitForCall(28, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->arguments->getAs<ZenInt4>(0)->getValue(), 8);
  EXPECT_TRUE(profile.isLoaded());
}

TEST_F(QZProfilTest, LostConnectionLeavesTheProfileUnloaded) {
  QZReadableProfil profile;
  // No connection was made, so the call fails at once. The failure is reported as one disconnect
  // event and a log line, not as an exception.
  profile.Load(7);
  EXPECT_FALSE(profile.isLoaded());
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 1u);
  EXPECT_TRUE(log.contains("QZlib: OnDisconnect"));
}
