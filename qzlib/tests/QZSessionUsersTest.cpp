/*
 * Checks the user list of a session, which is filled either from contacts handed to the
 * constructor or by asking the server double with kGetUsersCall. Each test prepares the double's
 * answer, loads the list and compares its entries as text. The double's count of calls shows
 * whether a load went to the server or was served from what the list already held. That count runs
 * on through a test, so the expected numbers add up across its steps.
 */
#include "QZContactTestSupport.h"

#include "QZSession.h"
#include "QZSessionUsers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qz_test;
using testing_support::FakeSessions;

namespace {

class QZSessionUsersTest : public QZContactFixture {
 protected:
  // "id:login:present" of each user, in id order.
  static std::vector<std::string> listed(QZSessionUsers& users) {
    std::vector<std::string> found;
    const QZSessionUsers::iterator last = users.end();
    for (QZSessionUsers::iterator user = users.begin(); user != last; ++user) {
      found.push_back(std::to_string(user->first) + ":" + user->second->GetLogin() + ":" +
                      std::to_string(user->second->GetPresent()));
    }
    return found;
  }
};

}  // namespace

TEST_F(QZSessionUsersTest, UsersOfInvitedContactsShareTheContactsPresentFlag) {
  connect(server);
  manager().LoadDirectories();
  QZContactManager::ContactList invited;
  // Contact 8 goes in before contact 7, yet the listing below gives 7 first: the order is that of
  // the ids, not of insertion.
  invited.push_back(manager().FindContactById(8));
  invited.push_back(manager().FindContactById(7));
  QZSessionUsers users(*system, 31, invited);
  // A list built from contacts counts as loaded from the start, so the Load that follows sends
  // nothing and the call count stays 0.
  EXPECT_TRUE(users.IsLoaded());
  users.Load();
  EXPECT_EQ(callCount(QZSessionUsers::kGetUsersCall), 0u);
  EXPECT_EQ(listed(users), (std::vector<std::string>{"7:bob:0", "8:carol:0"}));
  EXPECT_TRUE(users.find(9) == users.end());
  // Set through the user and read back through the contact: both must reach the same flag, not two
  // copies of it.
  users.find(8)->second->SetPresent(1);
  EXPECT_EQ(manager().FindContactById(8)->GetPresent(), 1);
}

TEST_F(QZSessionUsersTest, UsersRepliesAsATable) {
  FakeSessions three;
  three.users = {{12, "zoe", true}, {11, "yan", false}};
  FakeSessions two = three;
  two.userColumns = 2;
  FakeSessions none;
  struct Case {
    const char* name;
    std::optional<FakeSessions> plan;  // nothing: the custom reply
    FakeReply custom;
    bool loaded;
    std::vector<std::string> users;
  };
  // A row needs an id and a login: ids 11 and 12 with the single login yan give one user. Without
  // the third column the flag reads 0, so zoe, present in the plan, is listed as 12:zoe:0. A
  // refusal still counts as an answer and leaves an empty, loaded list.
  const std::vector<Case> cases = {
      {"3 columns", three, {}, true, {"11:yan:0", "12:zoe:1"}},
      {"2 columns", two, {}, true, {"11:yan:0", "12:zoe:0"}},
      {"no user", none, {}, true, {}},
      {"shorter login column",
       std::nullopt,
       FakeReply::ok(listOf(itemList(ZenInt4(11), ZenInt4(12)), itemList(ZenString("yan")))),
       true,
       {"11:yan:0"}},
      {"4 columns",
       std::nullopt,
       FakeReply::ok(
           listOf(itemList(ZenInt4(11)), itemList(ZenString("yan")), itemList(ZenBool(1)), itemList(ZenInt4(0)))),
       true,
       {}},
      {"id as text",
       std::nullopt,
       FakeReply::ok(listOf(itemList(ZenString("11")), itemList(ZenString("yan")))),
       true,
       {}},
      {"flag as number",
       std::nullopt,
       FakeReply::ok(listOf(itemList(ZenInt4(11)), itemList(ZenString("yan")), itemList(ZenInt4(1)))),
       true,
       {}},
      {"refused", std::nullopt, FakeReply::refused(9), true, {}},
      {"no reply", std::nullopt, FakeReply::none(), false, {}},
  };
  connect(server);
  // The case without a reply waits this time-out out twice, once for each Load.
  system->SetReplyTimeout(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The double's own answers come first: a custom handler stays for the cases after it.
    if (test.plan) {
      server.setSessions(*test.plan);
    } else {
      server.setHandler(QZSessionUsers::kGetUsersCall, [reply = test.custom](const FakeCall&) { return reply; });
    }
    QZSessionUsers users(*system, 31);
    const size_t calls = callCount(QZSessionUsers::kGetUsersCall);
    users.Load();
    EXPECT_EQ(users.IsLoaded(), test.loaded);
    EXPECT_EQ(listed(users), test.users);
    // Loaded lists are silent; one that got no answer asks again.
    users.Load();
    EXPECT_EQ(callCount(QZSessionUsers::kGetUsersCall), calls + (test.loaded ? 1 : 2));
  }
  const auto call = server.waitForCall(QZSessionUsers::kGetUsersCall);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments->toString(), "{ 31, true }");
}

TEST_F(QZSessionUsersTest, ALostConnectionLeavesTheListNotLoaded) {
  QZSessionUsers users(*system, 31);
  users.Load();
  EXPECT_FALSE(users.IsLoaded());
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 1u);
}

TEST_F(QZSessionUsersTest, ReloadAsksAgainWhateverWasLoaded) {
  connect(server);
  manager().LoadDirectories();
  FakeSessions plan = server.sessions();
  plan.users = {{7, "bob", false}};
  server.setSessions(plan);

  QZContactManager::ContactList invited;
  invited.push_back(manager().FindContactById(8));
  QZSessionUsers fromContacts(*system, 31, invited);
  // The list already counts as loaded, but Reload asks all the same. The reply names user 7 alone,
  // and contact 8 stays: the answer is added to the invited contacts.
  fromContacts.Reload();
  EXPECT_EQ(callCount(QZSessionUsers::kGetUsersCall), 1u);
  EXPECT_EQ(listed(fromContacts), (std::vector<std::string>{"7:bob:0", "8:carol:0"}));

  QZSession session(*system, 32, ZenString("bob"), 1, 1);
  // The first GetUsers loads the list with the second call of the test. The next one ignores the
  // changed plan, and ReloadUsers makes the third call.
  EXPECT_EQ(listed(session.GetUsers()), (std::vector<std::string>{"7:bob:0"}));
  plan.users = {{7, "bob", true}, {9, "dan", true}};
  server.setSessions(plan);
  EXPECT_EQ(listed(session.GetUsers()), (std::vector<std::string>{"7:bob:0"}));
  EXPECT_EQ(listed(session.ReloadUsers()), (std::vector<std::string>{"7:bob:1", "9:dan:1"}));
  EXPECT_TRUE(session.GetUsers().IsLoaded());
  EXPECT_EQ(callCount(QZSessionUsers::kGetUsersCall), 3u);
}
