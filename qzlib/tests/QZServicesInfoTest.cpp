/*
 * Checks how QZServicesInfo fills its table of services from a server call, and how it keeps that
 * table as services come and go. The tests build tables on the fixture's system, whose contents
 * the fixture's helpers read back, while the server double supplies the replies. Entries are keyed
 * by name, but removal goes by service number or by owning user. A test that expects a successful
 * load connects first, because Load makes its call over that link.
 */
#include "QZContactTestSupport.h"

#include "QZServicesInfo.h"
#include "ZenInet.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qz_test;
using testing_support::FakeService;
using testing_support::FakeSessions;

namespace {

class QZServicesInfoTest : public QZContactFixture {
 protected:
  // The names in the table, in its order.
  static std::vector<std::string> names(QZServicesInfo& table) {
    std::vector<std::string> found;
    const QZServicesInfo::iterator last = table.end();
    for (QZServicesInfo::iterator service = table.begin(); service != last; ++service) found.push_back(service->first);
    return found;
  }

  // Gives null for a name the table does not hold, so a caller that dereferences the result at
  // once needs the name to be present.
  static std::shared_ptr<QZSessionService> serviceNamed(QZServicesInfo& table, const std::string& name) {
    const QZServicesInfo::iterator found = table.find(name);
    return found == table.end() ? nullptr : found->second;
  }

  // Name, number and owner are what the tests tell apart; the address and port are the same for
  // every service, as no test reads them back.
  static QZServicesInfo::Service started(const std::string& name, uint32_t number, const std::string& owner) {
    QZServicesInfo::Service service;
    service.name = name;
    service.publicAddress = ZenInet(0xCB00710Bu);
    service.publicPort = 1;
    service.number = number;
    service.ownerLogin = owner;
    return service;
  }
};

}  // namespace

TEST_F(QZServicesInfoTest, ServicesRepliesAsATable) {
  FakeSessions nineItems;
  nineItems.serviceItems = 9;
  FakeSessions noService;
  noService.services.clear();
  FakeSessions sameName;
  // Placed after the double's own MCU row, with bob as owner and ports of 1. The case still
  // expects alice and 14516, so the first row of a name wins.
  sameName.services.push_back({"MCU", "198.51.100.1", "", "10.9.9.9", "", 1, 1, 7, "bob"});
  FakeSessions widePorts;
  // Only the low 16 bits of a port are kept: 0x10000 + 14516 is 80052 and reads back as 14516. The
  // private port ends in 14517 so that a mix-up of the two ports would show.
  widePorts.services[0].publicPort = 0x10000 + 14516;
  widePorts.services[0].privatePort = 0x7FFF0000 + 14517;
  struct Case {
    const char* name;
    std::optional<FakeSessions> plan;  // nothing: the custom reply
    FakeReply custom;
    bool loaded;
    std::vector<std::string> names;
    std::string mcuPublic;  // IPv4/IPv6 of the public address of "MCU"
    uint16_t mcuPublicPort;
    uint16_t mcuPrivatePort;
  };
  // An empty list is a valid answer, loaded with no names, whereas one malformed row, a refusal or
  // silence leaves the table empty and not loaded.
  const std::vector<Case> cases = {
      {"7-item rows", FakeSessions(), {}, true, {"MCU", "Zuvivaz Udiva"}, "203.0.113.9/", 14516, 14516},
      {"9-item rows", nineItems, {}, true, {"MCU", "Zuvivaz Udiva"}, "203.0.113.9/2001:db8:9::1", 14516, 14516},
      {"no row", noService, {}, true, {}, "", 0, 0},
      {"same name twice", sameName, {}, true, {"MCU", "Zuvivaz Udiva"}, "203.0.113.9/", 14516, 14516},
      {"ports above 65535", widePorts, {}, true, {"MCU", "Zuvivaz Udiva"}, "203.0.113.9/", 14516, 14517},
      {"6-item row",
       std::nullopt,
       FakeReply::ok(listOf(itemList(ZenString("MCU"), ZenInet(1u), ZenInet(2u), ZenInt4(1), ZenInt4(2), ZenInt4(3)))),
       false,
       {},
       "",
       0,
       0},
      {"port as text",
       std::nullopt,
       FakeReply::ok(listOf(itemList(ZenString("MCU"), ZenInet(1u), ZenInet(2u), ZenString("1"), ZenInt4(2), ZenInt4(3),
                                     ZenString("bob")))),
       false,
       {},
       "",
       0,
       0},
      {"address as number",
       std::nullopt,
       FakeReply::ok(listOf(
           itemList(ZenString("MCU"), ZenInt4(1), ZenInet(2u), ZenInt4(1), ZenInt4(2), ZenInt4(3), ZenString("bob")))),
       false,
       {},
       "",
       0,
       0},
      {"row not a list", std::nullopt, FakeReply::ok(makeList(ZenString("MCU"))), false, {}, "", 0, 0},
      {"refused", std::nullopt, FakeReply::refused(9), false, {}, "", 0, 0},
      {"no reply", std::nullopt, FakeReply::none(), false, {}, "", 0, 0},
  };
  connect(server);
  // Set after connecting, since the reply time-out also bounds the opening handshake. One second
  // keeps the "no reply" case short.
  system->SetReplyTimeout(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The double's own answers come first: a custom handler stays for the cases after it.
    if (test.plan) {
      server.setSessions(*test.plan);
    } else {
      // The reply is captured by value because the handler stays in the server, which outlives the
      // cases.
      server.setHandler(QZServicesInfo::kGetServicesCall, [reply = test.custom](const FakeCall&) { return reply; });
    }
    // A fresh table for each case, as one already loaded would not call the server again.
    QZServicesInfo table(*system, 31);
    EXPECT_EQ(table.Load(), test.loaded);
    EXPECT_EQ(table.IsLoaded(), test.loaded);
    EXPECT_EQ(names(table), test.names);
    const auto mcu = serviceNamed(table, "MCU");
    // An empty mcuPublic also means that no "MCU" is expected, which ends the case here.
    ASSERT_EQ(mcu != nullptr, !test.mcuPublic.empty());
    if (!mcu) continue;
    const ZenInet address = mcu->GetFirstAddress();
    EXPECT_EQ(address.getIPv4String() + "/" + address.getIPv6String(), test.mcuPublic);
    EXPECT_EQ(mcu->GetSecondAddress().getIPv4String(), "10.1.0.9");
    EXPECT_EQ(mcu->GetFirstPort(), test.mcuPublicPort);
    EXPECT_EQ(mcu->GetSecondPort(), test.mcuPrivatePort);
    EXPECT_EQ(mcu->GetNumber(), 1u);
    EXPECT_EQ(mcu->GetOwnerLogin(), "alice");
    // The double is reached at 127.0.0.1, which is not a private address.
    EXPECT_EQ(mcu->GetUseFirstAddress(), 1u);
  }
  // Every table above was made with 31, so the arguments are the same whichever case's call this
  // is.
  const auto call = server.waitForCall(QZServicesInfo::kGetServicesCall);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments->toString(), "{ 31, true }");
}

TEST_F(QZServicesInfoTest, LoadsOnceAndAgainAfterAClear) {
  connect(server);
  QZServicesInfo table(*system, 31);
  EXPECT_TRUE(table.Load());
  // Succeeds from the table already loaded: the count of calls stays at 1.
  EXPECT_TRUE(table.Load());
  EXPECT_EQ(callCount(QZServicesInfo::kGetServicesCall), 1u);
  // Clear drops both the services and the loaded state, so the next Load makes a second call.
  table.Clear();
  EXPECT_FALSE(table.IsLoaded());
  EXPECT_TRUE(names(table).empty());
  EXPECT_TRUE(table.Load());
  EXPECT_EQ(callCount(QZServicesInfo::kGetServicesCall), 2u);
}

TEST_F(QZServicesInfoTest, ALostConnectionLeavesTheTableNotLoaded) {
  QZServicesInfo table(*system, 31);
  // Nothing has connected, so the call fails on the link; Load turns that into false and one
  // disconnection event instead of throwing.
  EXPECT_FALSE(table.Load());
  EXPECT_FALSE(table.IsLoaded());
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 1u);
}

TEST_F(QZServicesInfoTest, NotificationsAddAndRemoveServices) {
  connect(server);
  // RemoveServicesOfUser matches a user to a login through the contacts, so they must be loaded
  // before user 7 can stand for bob.
  manager().LoadDirectories();
  QZServicesInfo table(*system, 31);
  // Added before the load, which then adds only what is not there.
  table.AddService(started("MCU", 40, "bob"));
  // A name already held is not replaced: 40 and bob outlast both this service and the server's own
  // "MCU" row.
  table.AddService(started("MCU", 41, "carol"));
  ASSERT_TRUE(table.Load());
  EXPECT_EQ(names(table), (std::vector<std::string>{"MCU", "Zuvivaz Udiva"}));
  EXPECT_EQ(serviceNamed(table, "MCU")->GetNumber(), 40u);
  EXPECT_EQ(serviceNamed(table, "MCU")->GetOwnerLogin(), "bob");

  table.AddService(started("Relay", 2, "carol"));
  table.AddService(started("Other", 2, "bob"));
  // Removes every service with the number, not just the first: "Relay", "Other" and the loaded
  // "Zuvivaz Udiva" all go.
  table.RemoveService(2);
  EXPECT_EQ(names(table), (std::vector<std::string>{"MCU"}));
  table.RemoveService(99);
  EXPECT_EQ(names(table), (std::vector<std::string>{"MCU"}));

  table.AddService(started("Board", 51, "bob"));
  table.AddService(started("Camera", 52, "carol"));
  // A user the contacts do not hold removes nothing.
  EXPECT_TRUE(table.RemoveServicesOfUser(99).empty());
  // The numbers come back in the table's name order, "Board" (51) before "MCU" (40), not in
  // numeric order or the order of adding.
  EXPECT_EQ(table.RemoveServicesOfUser(7), (std::vector<uint32_t>{51, 40}));
  EXPECT_EQ(names(table), (std::vector<std::string>{"Camera"}));
}
