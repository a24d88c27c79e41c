/*
 * Drives the contact manager against a scripted server and checks folder loading, folder changes,
 * contact lookup and the handling of server notifications. Most tests connect, call
 * LoadDirectories and then compare three things: the manager's state, the calls the server
 * received and the events the manager raised. Notifications enter by three routes: straight into
 * update, through the system's listeners on the test's own thread, or pushed by the server so that
 * they arrive on the session thread. Loops that reuse one fixture call Stop before a new load,
 * because a loaded manager does not ask the server again.
 */
#include "QZContactTestSupport.h"

#include "ContactState.h"
#include "QZContactManager.h"
#include "QZSTUNManager.h"
#include "ZenInet.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/address_v4.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qz_test;

namespace {

// Each of these codes must have one listener once a load has been tried; code 5 serves in the
// tests as one that has none.
constexpr unsigned char kFollowed[] = {2, 3, 13, 4, 18};

// Adds two helpers that work as a pair: one sends a notification through the system's listeners,
// the other reads the counter that a malformed one raises. Together they show how many times the
// manager is registered for a code.
class QZContactManagerTest : public QZContactFixture {
 protected:
  // Hands the list to QZSystem's listeners of the code as the session thread does, from this thread.
  void raiseNotification(unsigned char code, const ZenCollection& list) {
    // The cast only satisfies the parameter type of notify. A listener must not write to the list,
    // since callers here pass lists that are declared const.
    system->notify(code, const_cast<ZenCollection*>(&list));
  }

  // How many times the manager logged the code's notification as malformed.
  size_t ignored(unsigned char code) {
    return system->DroppedFrameCount(QZSystem::IgnoredNotificationCause(code));
  }
};

}  // namespace

TEST_F(QZContactManagerTest, RegistersForItsNotificationsBeforeCallingAndOnceUntilAStopFindsItLoaded) {
  // No connection: each load fails on the transport right at its call, after the registration.
  manager().LoadDirectories();
  manager().LoadDirectories();
  // Both attempts end in a disconnected event and neither in a loaded event, so a load that fails
  // on the transport is not reported as finished.
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 2u);
  EXPECT_TRUE(managerEvents.ids(QZContactManager::kLoadedEvent).empty());
  // An empty list is malformed for every followed code, so each registered listener adds exactly
  // one to the counter. After two load attempts the count must be 1; a 2 would mean that the
  // second attempt registered again.
  const ZenList empty(0);
  for (unsigned char code : kFollowed) raiseNotification(code, empty);
  raiseNotification(5, empty);
  for (unsigned char code : kFollowed) EXPECT_EQ(ignored(code), 1u) << int(code);
  EXPECT_EQ(ignored(5), 0u);

  // A stop on an unloaded manager keeps the registration; the load that succeeds adds none.
  manager().Stop();
  connect(server);
  manager().LoadDirectories();
  ASSERT_TRUE(manager().IsLoaded());
  for (unsigned char code : kFollowed) raiseNotification(code, empty);
  // One from the round before plus one from this round gives 2. A count of 3 would mean that the
  // successful load had added a second registration.
  for (unsigned char code : kFollowed) EXPECT_EQ(ignored(code), 2u) << int(code);

  // This stop finds the manager loaded and so drops the registration: the same malformed lists now
  // leave the counters at 2.
  manager().Stop();
  for (unsigned char code : kFollowed) raiseNotification(code, empty);
  for (unsigned char code : kFollowed) EXPECT_EQ(ignored(code), 2u) << int(code);
}

TEST_F(QZContactManagerTest, LoadsOnceAndStopsForgetEverything) {
  connect(server);
  manager().LoadDirectories();
  manager().LoadDirectories();
  EXPECT_EQ(callCount(QZContactManager::kGetDirectoriesCall), 1u);
  // The second load sends no call but still raises the loaded event, so a caller that waits for
  // the event is served either way.
  EXPECT_EQ(managerEvents.ids(QZContactManager::kLoadedEvent).size(), 2u);
  // Folders added by the load itself are not announced.
  EXPECT_TRUE(managerEvents.ids(QZContactManager::kDirectoryAddedEvent).empty());
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"1:Friends", "2:Work"}));
  EXPECT_FALSE(manager().IsEmpty());

  manager().Stop();
  EXPECT_FALSE(manager().IsLoaded());
  EXPECT_TRUE(manager().IsEmpty());
  EXPECT_FALSE(manager().FindContactById(7));
  // The third loaded event comes from Stop itself, so listeners must not take this event as proof
  // that there are folders to show.
  EXPECT_EQ(managerEvents.ids(QZContactManager::kLoadedEvent).size(), 3u);
  manager().LoadDirectories();
  // Stop clears the loaded state as well as the folders, which is why the next load asks the
  // server a second time.
  EXPECT_EQ(callCount(QZContactManager::kGetDirectoriesCall), 2u);
  EXPECT_TRUE(manager().FindContactById(7));
}

TEST_F(QZContactManagerTest, FolderListShapesAsATable) {
  // Builds one column from shared items by copying them. The items are shared pointers because a
  // braced list hands out only const elements, from which unique pointers could not be moved.
  auto column = [](std::vector<std::shared_ptr<ZenMsgType>> items) {
    auto list = std::make_unique<ZenList>(static_cast<uint16_t>(items.size()));
    for (uint32_t index = 0; index < items.size(); ++index) {
      const ZenMsgType& item = *items[index];
      if (const auto* number = dynamic_cast<const ZenInt4*>(&item)) {
        list->set(index, std::make_unique<ZenInt4>(*number));
      } else {
        // Whatever is not a ZenInt4 is cast to ZenString without a check, so a column may be given
        // only these two types.
        list->set(index, std::make_unique<ZenString>(static_cast<const ZenString&>(item)));
      }
    }
    return list;
  };
  auto id = [](int32_t value) { return std::make_shared<ZenInt4>(value); };
  auto text = [](const char* value) { return std::make_shared<ZenString>(value); };
  auto table = [](std::vector<std::unique_ptr<ZenMsgType>> columns) {
    auto list = std::make_shared<ZenList>(static_cast<uint16_t>(columns.size()));
    for (uint32_t index = 0; index < columns.size(); ++index) list->set(index, std::move(columns[index]));
    return list;
  };
  // Collects move-only columns into a vector one push at a time, since a vector of unique pointers
  // cannot be built from a braced list.
  auto columns = [](auto... lists) {
    std::vector<std::unique_ptr<ZenMsgType>> all;
    (all.push_back(std::move(lists)), ...);
    return all;
  };
  // The same two-column table with typed arrays in place of lists; the load has to accept both
  // kinds of collection.
  auto arrays = [] {
    auto ids = std::make_unique<ZenArray>(1, ZEN_TYPE_INT4);
    ids->set(0, std::make_unique<ZenInt4>(1));
    auto names = std::make_unique<ZenArray>(1, ZEN_TYPE_STRING);
    names->set(0, std::make_unique<ZenString>("Friends"));
    auto list = std::make_shared<ZenList>(2);
    list->set(0, std::move(ids));
    list->set(1, std::move(names));
    return list;
  };
  struct Case {
    const char* name;
    FakeReply reply;
    bool loaded;
    std::vector<std::string> folders;
  };
  // A reply that is accepted but badly shaped counts as loaded with no folders; only the refusal
  // leaves the manager unloaded. One bad cell discards the whole table: in "id as text" the valid
  // row 1/A is dropped along with the other. When an id is repeated the later name wins, so "Old"
  // gives way to "Friends".
  const std::vector<Case> cases = {
      {"two folders",
       FakeReply::ok(table(columns(column({id(2), id(1)}), column({text("Work"), text("Friends")})))),
       true,
       {"1:Friends", "2:Work"}},
      {"arrays", FakeReply::ok(arrays()), true, {"1:Friends"}},
      {"same id twice",
       FakeReply::ok(table(columns(column({id(1), id(1)}), column({text("Old"), text("Friends")})))),
       true,
       {"1:Friends"}},
      {"one column", FakeReply::ok(table(columns(column({id(1)})))), true, {}},
      {"three columns",
       FakeReply::ok(table(columns(column({id(1)}), column({text("Friends")}), column({id(1)})))),
       true,
       {}},
      {"columns of different lengths",
       FakeReply::ok(table(columns(column({id(1), id(2)}), column({text("Friends")})))),
       true,
       {}},
      {"empty columns", FakeReply::ok(table(columns(column({}), column({})))), true, {}},
      {"id as text",
       FakeReply::ok(table(columns(column({id(1), text("2")}), column({text("A"), text("B")})))),
       true,
       {}},
      {"name as number", FakeReply::ok(table(columns(column({id(1)}), column({id(5)})))), true, {}},
      {"column not a collection", FakeReply::ok(makeList(ZenInt4(1), ZenString("Friends"))), true, {}},
      {"refused", FakeReply::refused(3), false, {}},
  };
  connect(server);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    manager().Stop();
    // Clearing comes after Stop because Stop can raise the loaded event too, which would spoil the
    // count of one below.
    managerEvents.clear();
    server.setHandler(QZContactManager::kGetDirectoriesCall, [reply = test.reply](const FakeCall&) { return reply; });
    manager().LoadDirectories();
    EXPECT_EQ(manager().IsLoaded(), test.loaded);
    EXPECT_EQ(folderNames(), test.folders);
    // The refused case expects the event as well: an answer from the server ends the load whatever
    // its status, unlike a lost connection.
    EXPECT_EQ(managerEvents.ids(QZContactManager::kLoadedEvent).size(), 1u);
  }
}

TEST_F(QZContactManagerTest, CreateDirectoryRepliesAsATable) {
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;  // nothing: the double's own answer
    bool created;
  };
  // The double's own answer has to come first, because a handler set by a later case stays in
  // place. The refused case carries a well-formed id of 50, so the status must be checked before
  // the items.
  const Case cases[] = {
      {"the double's id", std::nullopt, true},
      {"no item", FakeReply::ok(), false},
      {"two items", FakeReply::ok(makeList(ZenInt4(50), ZenInt4(51))), false},
      {"id as text", FakeReply::ok(makeList(ZenString("50"))), false},
      {"refused", FakeReply::refused(15, makeList(ZenInt4(50))), false},
  };
  connect(server);
  manager().LoadDirectories();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    managerEvents.clear();
    if (test.reply) {
      server.setHandler(QZContactManager::kCreateDirectoryCall,
                        [reply = *test.reply](const FakeCall&) { return reply; });
    }
    // Each case uses its own folder name, so the lookup below cannot find the folder made by the
    // first case.
    const std::string name = std::string("new ") + test.name;
    EXPECT_EQ(manager().CreateDirectory(name), test.created);
    const auto folder = manager().GetDirectory(name);
    EXPECT_EQ(folder != nullptr, test.created);
    if (!folder) continue;
    EXPECT_EQ(folder->GetId(), 1000u);
    // A folder just created is already marked as loaded when CreateDirectory returns.
    EXPECT_TRUE(folder->IsLoaded());
    EXPECT_EQ(managerEvents.ids(QZContactManager::kDirectoryAddedEvent), (std::vector<uintptr_t>{1000}));
  }
  // A name longer than a text item can carry fails before anything is sent.
  const size_t calls = server.calls().size();
  EXPECT_FALSE(manager().CreateDirectory(std::string(300, 'x')));
  EXPECT_EQ(server.calls().size(), calls);
}

TEST_F(QZContactManagerTest, DeletedFoldersLeaveTheirContactsFindableAndListedAsRemoved) {
  connect(server);
  manager().LoadDirectories();
  // The name is looked up among the folders held first, so an unknown one fails without a call to
  // the server.
  EXPECT_FALSE(manager().DeleteDirectory("Nobody"));
  EXPECT_EQ(callCount(QZContactManager::kDeleteDirectoryCall), 0u);

  EXPECT_TRUE(manager().DeleteDirectory("Friends"));
  EXPECT_EQ(managerEvents.ids(QZContactManager::kDirectoryRemovedEvent), (std::vector<uintptr_t>{1}));
  EXPECT_FALSE(manager().GetDirectory("Friends"));
  EXPECT_TRUE(manager().FindContactById(7));
  auto removedIds = [&] {
    std::vector<unsigned int> ids;
    // The list is fetched anew on each use of the lambda, so each check sees the state after the
    // latest delete or stop.
    QZContactManager::ContactList& removed = manager().GetRemovedContacts();
    const QZContactManager::ContactList::iterator last = removed.end();
    for (QZContactManager::ContactList::iterator contact = removed.begin(); contact != last; ++contact) {
      ids.push_back((*contact)->GetId());
    }
    return ids;
  };
  EXPECT_EQ(removedIds(), (std::vector<unsigned int>{7, 8}));
  EXPECT_TRUE(manager().DeleteDirectoryById(2));
  // Contact 8 was in both folders, so removing the second one lists it again. The removed list is
  // not freed of duplicates, and code that walks it must expect repeats.
  EXPECT_EQ(removedIds(), (std::vector<unsigned int>{7, 8, 8, 10}));
  EXPECT_TRUE(manager().IsEmpty());

  // A refused delete keeps the folder.
  ASSERT_TRUE(manager().CreateDirectory("Kept"));
  server.setHandler(QZContactManager::kDeleteDirectoryCall, [](const FakeCall&) { return FakeReply::refused(17); });
  EXPECT_FALSE(manager().DeleteDirectory("Kept"));
  EXPECT_TRUE(manager().GetDirectory("Kept"));

  // Stop empties the removed list as well, not only the folders.
  manager().Stop();
  EXPECT_TRUE(removedIds().empty());
}

TEST_F(QZContactManagerTest, ContactsByLoginAreFetchedThroughTheTemporaryFolder) {
  connect(server);
  manager().LoadDirectories();
  const size_t before = server.calls().size();
  // With false as the second argument the lookup stays local: a miss returns nothing and the call
  // count does not move.
  EXPECT_FALSE(manager().GetContactByLogin("dave", false));
  EXPECT_EQ(server.calls().size(), before);

  const auto dave = manager().GetContactByLogin("dave", true);
  ASSERT_TRUE(dave);
  EXPECT_EQ(dave->GetId(), 9u);
  std::vector<uint8_t> codes = callCodes();
  // Cuts off the calls made by the initial load, leaving only those the lookup caused.
  codes.erase(codes.begin(), codes.begin() + static_cast<long>(before));
  // The order is part of the contract: the folder is made with 14 before the contact is asked for
  // with 18, as the contact needs a folder to go into. Later lookups repeat 18 but not 14.
  EXPECT_EQ(codes, (std::vector<uint8_t>{14, 17, 18}));
  const auto temporary = manager().GetDirectory("_temp_");
  ASSERT_TRUE(temporary);
  EXPECT_EQ(memberIds(*temporary), (std::vector<unsigned int>{9}));

  // The folder is kept for the next one; a login the server does not know gives nothing.
  EXPECT_FALSE(manager().GetContactByLogin("zed", true));
  EXPECT_EQ(callCount(14), 1u);
  EXPECT_EQ(callCount(18), 2u);
  // Known contacts are found without a call.
  EXPECT_EQ(manager().GetContactByLogin("bob", true), manager().FindContactById(7));
  EXPECT_EQ(callCount(18), 2u);
}

TEST_F(QZContactManagerTest, NoContactWhenTheTemporaryFolderCannotBeMade) {
  connect(server);
  manager().LoadDirectories();
  server.setHandler(QZContactManager::kCreateDirectoryCall, [](const FakeCall&) { return FakeReply::refused(15); });
  EXPECT_FALSE(manager().GetContactByLogin("dave", true));
  // Without a folder to hold the contact, the insert call must not be tried at all.
  EXPECT_EQ(callCount(18), 0u);
}

TEST_F(QZContactManagerTest, ContactsByIdNeedTheUsersDirectory) {
  connect(server);
  manager().LoadDirectories();
  EXPECT_EQ(manager().GetContactById(7, true), manager().FindContactById(7));
  EXPECT_FALSE(manager().GetContactById(9, false));
  // Even when fetching is allowed, id 9 gives nothing, because no user entry supplies the login.
  // The call count shows that the server is not asked.
  EXPECT_FALSE(manager().GetContactById(9, true));
  EXPECT_EQ(callCount(18), 0u);
  system->GetAnnuaire().insert(9, std::make_shared<QZUser>(9, "dave"));
  const auto dave = manager().GetContactById(9, true);
  ASSERT_TRUE(dave);
  EXPECT_EQ(dave->GetLogin(), "dave");
}

TEST_F(QZContactManagerTest, AllContactsListsEachContactOfEveryFolderOnce) {
  connect(server);
  manager().LoadDirectories();
  // Puts contact 9 into the temporary folder, so the listing below covers that folder too.
  ASSERT_TRUE(manager().GetContactByLogin("dave", true));
  auto allIds = [&] {
    std::vector<unsigned int> ids;
    // The result is kept in a named variable so that begin and end belong to one and the same
    // list.
    QZContactManager::ContactList all = manager().GetAllContacts();
    const QZContactManager::ContactList::iterator last = all.end();
    for (QZContactManager::ContactList::iterator contact = all.begin(); contact != last; ++contact) {
      ids.push_back((*contact)->GetId());
    }
    return ids;
  };
  // Contact 8 is in both Friends and Work but appears once.
  EXPECT_EQ(allIds(), (std::vector<unsigned int>{7, 8, 9, 10}));
  // A removed folder's contacts are no longer in any folder held.
  ASSERT_TRUE(manager().DeleteDirectory("Work"));
  // Only 10 disappears, as it was in Work alone; 8 is still held through Friends.
  EXPECT_EQ(allIds(), (std::vector<unsigned int>{7, 8, 9}));
  manager().Stop();
  EXPECT_TRUE(allIds().empty());
}

TEST_F(QZContactManagerTest, NotificationsAsATable) {
  const ZenInet public4(0xC6336401u);                            // 198.51.100.1
  const ZenInet6 public6(ZenInet(std::string("2001:db8::aa")));  // whole: its IPv4 list is empty
  const ZenInet private4(0x0A0A0A0Au);                           // 10.10.10.10
  const ZenInet6 private6(ZenInet(std::string("fd00::aa")));
  // One notification and the state of contact 7 expected after it. For a rejected notification the
  // expected values are those the contact was loaded with.
  struct Case {
    const char* name;
    unsigned char code;
    std::shared_ptr<ZenList> items;
    bool applied;
    int32_t status;
    uint32_t networkType;
    std::string first, second;  // IPv4/IPv6 of each address
  };
  const std::string before1 = "192.0.2.7/2001:db8::7";
  const std::string before2 = "10.0.0.7/fd00::7";
  const std::vector<Case> cases = {
      {"connected, 3 items", 2, makeList(ZenInt4(7), public4, private4), true, 0, 1, "198.51.100.1/", "10.10.10.10/"},
      {"connected, 4 items", 2, makeList(ZenInt4(7), public4, private6, ZenInt4(0)), true, 0, 1, "198.51.100.1/",
       "/fd00::aa"},
      {"connected, 5 items", 2, makeList(ZenInt4(7), public4, public6, private4, private6), true, 0, 1,
       "198.51.100.1/2001:db8::aa", "10.10.10.10/fd00::aa"},
      {"connected, 6 items", 2, makeList(ZenInt4(7), public4, public6, private4, private6, ZenString("more")), true, 0,
       1, "198.51.100.1/2001:db8::aa", "10.10.10.10/fd00::aa"},
      {"connected, 2 items", 2, makeList(ZenInt4(7), public4), false, 3, 1, before1, before2},
      {"connected, address as number", 2, makeList(ZenInt4(7), ZenInt4(1), private4), false, 3, 1, before1, before2},
      {"connected, id as text", 2, makeList(ZenString("7"), public4, private4), false, 3, 1, before1, before2},
      {"connected, unknown id", 2, makeList(ZenInt4(77), public4, private4), false, 3, 1, before1, before2},
      {"disconnected", 3, makeList(ZenInt4(7)), true, 1, 1, before1, before2},
      {"disconnected, 2 items", 3, makeList(ZenInt4(7), ZenInt4(0)), false, 3, 1, before1, before2},
      {"disconnected, no item", 3, std::make_shared<ZenList>(0), false, 3, 1, before1, before2},
      {"ip, 3 items", 4, makeList(ZenInt4(7), public4, private4), true, 3, 1, "198.51.100.1/", "10.10.10.10/"},
      {"ip, 5 items", 4, makeList(ZenInt4(7), public4, public6, private4, private6), true, 3, 1,
       "198.51.100.1/2001:db8::aa", "10.10.10.10/fd00::aa"},
      {"ip, pair item as text", 4, makeList(ZenInt4(7), public4, public6, private4, ZenString("x")), false, 3, 1,
       before1, before2},
      {"status", 13, makeList(ZenInt4(7), ZenInt4(5)), true, 5, 1, before1, before2},
      {"status, 3 items", 13, makeList(ZenInt4(7), ZenInt4(5), ZenInt4(5)), false, 3, 1, before1, before2},
      {"status as text", 13, makeList(ZenInt4(7), ZenString("5")), false, 3, 1, before1, before2},
      {"status, unknown id", 13, makeList(ZenInt4(77), ZenInt4(5)), false, 3, 1, before1, before2},
      {"network type", 18, makeList(ZenInt4(7), ZenInt4(4)), true, 3, 4, before1, before2},
      {"network type, 1 item", 18, makeList(ZenInt4(7)), false, 3, 1, before1, before2},
      {"network type as bool", 18, makeList(ZenInt4(7), ZenBool(1)), false, 3, 1, before1, before2},
      {"not followed", 5, makeList(ZenInt4(7), ZenInt4(4)), false, 3, 1, before1, before2},
  };
  auto addressText = [](const ZenInet& address) { return address.getIPv4String() + "/" + address.getIPv6String(); };
  connect(server);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    manager().Stop();
    // Loading again after the stop rebuilds contact 7 from the server's data, so no case sees what
    // an earlier one changed.
    manager().LoadDirectories();
    managerEvents.clear();
    const auto bob = manager().FindContactById(7);
    ASSERT_TRUE(bob);
    // Calls the manager directly, past the listeners, so code 5 really reaches it and must be
    // ignored there as well.
    manager().update(test.code, test.items.get());
    EXPECT_EQ(bob->GetStatus(), test.status);
    EXPECT_EQ(bob->GetNetworkType(), test.networkType);
    EXPECT_EQ(addressText(bob->GetFirstAddress()), test.first);
    EXPECT_EQ(addressText(bob->GetSecondAddress()), test.second);
    // New addresses (4) and a new network type (18) are applied silently; only codes 2, 3 and 13
    // raise the status event.
    const bool statusEvent = test.applied && (test.code == 2 || test.code == 3 || test.code == 13);
    EXPECT_EQ(managerEvents.ids(QZContactManager::kStatusEvent),
              statusEvent ? std::vector<uintptr_t>{7} : std::vector<uintptr_t>{});
  }
}

TEST_F(QZContactManagerTest, PushedNotificationsReachTheContactOnTheSessionThread) {
  connect(server);
  manager().LoadDirectories();
  ASSERT_TRUE(server.pushNotification(13, *makeList(ZenInt4(8), ZenInt4(6))));
  ASSERT_TRUE(waitUntil([&] { return !managerEvents.ids(QZContactManager::kStatusEvent).empty(); }));
  // The wait ends as soon as the event is seen, so the manager must store the status before
  // raising it; otherwise this read could still find the old value.
  EXPECT_EQ(manager().FindContactById(8)->GetStatus(), 6);
  EXPECT_EQ(managerEvents.ids(QZContactManager::kStatusEvent), (std::vector<uintptr_t>{8}));
}

TEST_F(QZContactManagerTest, ContactFieldsReadWhileTheSessionThreadWritesThem) {
  connect(server);
  manager().LoadDirectories();
  const auto bob = manager().FindContactById(7);
  ASSERT_TRUE(bob);
  std::atomic<bool> done{false};
  // The values read are thrown away: what counts is that these getters overlap with the writes
  // made on the session thread.
  std::thread reader([&] {
    while (!done) {
      bob->GetFirstAddress().toString();
      bob->GetSecondAddress().toString();
      bob->GetNetworkType();
      bob->GetStatus();
      bob->GetProfile();
    }
  });
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(server.pushNotification(
        2, *makeList(ZenInt4(7), ZenInet(0xC6336400u + static_cast<uint32_t>(round)), ZenInet(0x0A000001u))));
    ASSERT_TRUE(server.pushNotification(18, *makeList(ZenInt4(7), ZenInt4(round))));
  }
  // The network type is pushed after the address in each round, so seeing 49 here means that the
  // last address has been applied too.
  ASSERT_TRUE(waitUntil([&] { return bob->GetNetworkType() == static_cast<uint32_t>(kRounds - 1); }));
  done = true;
  reader.join();
  EXPECT_EQ(bob->GetFirstAddress().getIPv4String(), "198.51.100." + std::to_string(kRounds - 1));
}

TEST_F(QZContactManagerTest, GoingOfflineEndsTheReachabilityProbeOnlyOnAChange) {
  // Direct mode, where the STUN manager keeps a record per probed peer.
  system->Initialize(loopback(), server.port(), 0, clientContext.get());
  ASSERT_TRUE(system->start());
  manager().LoadDirectories();
  QZSTUNManager& stun = system->GetSTUNManager();
  const QZSTUNManager::Endpoint nowhere(boost::asio::ip::address_v4::loopback(), 9);
  // False covers both no record at all and a record in the idle state.
  auto probing = [&] {
    const auto record = stun.GetContactState(7);
    return record && record->state != ContactState::kIdle;
  };
  auto disconnected = makeList(ZenInt4(7));
  auto status = [](int32_t value) { return makeList(ZenInt4(7), ZenInt4(value)); };

  stun.ProbeContact(7, "bob", nowhere);
  ASSERT_TRUE(probing());
  // Contact 7 was loaded with status 3, so this is a real change to offline and must end the
  // probe.
  manager().update(QZContactManager::kContactDisconnected, disconnected.get());
  EXPECT_FALSE(probing());
  // The record outlives the probe and is marked as finished, so it can still be read after the
  // end.
  EXPECT_TRUE(stun.GetContactState(7)->finished);

  // Already offline: the new probe is left alone, by either notification.
  stun.ProbeContact(7, "bob", nowhere);
  ASSERT_TRUE(probing());
  manager().update(QZContactManager::kContactDisconnected, disconnected.get());
  manager().update(QZContactManager::kUserStatusChanged, status(1).get());
  EXPECT_TRUE(probing());
  // Coming back online is a change too, but it must not end a probe. It also sets up the next
  // step: going from 0 to 1 is a change again, while 1 to 1 above was not.
  manager().update(QZContactManager::kUserStatusChanged, status(0).get());
  EXPECT_TRUE(probing());
  manager().update(QZContactManager::kUserStatusChanged, status(1).get());
  EXPECT_FALSE(probing());
}
