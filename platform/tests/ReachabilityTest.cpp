/*
 * Derives network status from routing tables written to a temporary directory and from a set of
 * interfaces said to be up, so no real network is involved. The notifier tests put a fake clock
 * and main loop in force, run ten seconds of fake time after each change and then look at what was
 * notified. Objects with a fixed status go through the same start and stop and must stay silent.
 */
#include "FakeClock.h"
#include "MainLoopDriver.h"
#include "NotificationCenter.h"
#include "Reachability.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::NetworkStatus;
using platform::Reachability;
using testing_support::writeFile;

const std::string kIpv4Titles = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";

std::string ipv4Default(const std::string& name) {
  // Destination and mask are both zero, which matches every address and so makes a default route;
  // flags 0003 mean up and through a gateway.
  return name + "\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
}

std::string ipv4Local(const std::string& name) {
  // A nonzero destination with mask 00FFFFFF covers one subnet only, so this row must not count as
  // a way out.
  return name + "\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
}

std::string ipv6Default(const std::string& name) {
  // In the IPv6 table the prefix length 00 marks the default route, and the interface name ends
  // the row instead of starting it.
  return std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 fe800000000000000000000000000001 00000400 " +
         "00000001 00000000 00000003 " + name + "\n";
}

class ReachabilityTest : public ::testing::Test {
 protected:
  void routes(const std::string& ipv4, const std::string& ipv6 = "") {
    writeFile(tables.path() / "route", kIpv4Titles + ipv4);
    writeFile(tables.path() / "ipv6_route", ipv6);
  }

  testing_support::TemporaryDirectory tables;
  std::set<std::string> up;
  // Declared after the directory whose path it takes; the lambda reads the set at each call, so
  // tests only assign to it.
  Reachability reachability{tables.path(), [this] { return up; }};
};

TEST_F(ReachabilityTest, StatusFromTheDefaultRouteAndItsInterface) {
  // Wi-Fi wins when both kinds have a default route, even across the two tables, and a route
  // counts only if its interface is up.
  const struct {
    const char* name;
    std::string ipv4;
    std::string ipv6;
    std::set<std::string> up;
    NetworkStatus status;
  } cases[] = {
      {"wlan0", ipv4Default("wlan0"), "", {"wlan0"}, NetworkStatus::kReachableViaWiFi},
      {"eth0", ipv4Default("eth0"), "", {"eth0"}, NetworkStatus::kReachableViaWiFi},
      {"wwan0", ipv4Default("wwan0"), "", {"wwan0"}, NetworkStatus::kReachableViaWWAN},
      {"ppp0 over IPv6 only", "", ipv6Default("ppp0"), {"ppp0"}, NetworkStatus::kReachableViaWWAN},
      {"mobile and Wi-Fi",
       ipv4Default("wwan0"),
       ipv6Default("wlan0"),
       {"wwan0", "wlan0"},
       NetworkStatus::kReachableViaWiFi},
      {"no default route", ipv4Local("wlan0"), "", {"wlan0"}, NetworkStatus::kNotReachable},
      {"interface down", ipv4Default("wlan0"), "", {"eth0"}, NetworkStatus::kNotReachable},
      {"IPv6 default on loopback", "", ipv6Default("lo"), {"lo"}, NetworkStatus::kNotReachable},
      {"no tables", "", "", {"wlan0"}, NetworkStatus::kNotReachable},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    routes(test.ipv4, test.ipv6);
    up = test.up;
    EXPECT_EQ(reachability.currentStatus(), test.status);
    EXPECT_EQ(reachability.isReachable(), test.status != NetworkStatus::kNotReachable);
  }
}

TEST_F(ReachabilityTest, NotifiesOnceForEachChange) {
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  routes(ipv4Default("wlan0"));
  up = {"wlan0"};
  std::vector<NetworkStatus> seen;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.observe(this, platform::notifications::kReachabilityChanged, &reachability,
                 [&](const platform::Notification&) { seen.push_back(reachability.currentStatus()); });
  reachability.startNotifier();
  testing_support::runFor(*loop, *clock, 10s);
  EXPECT_TRUE(seen.empty());
  // The wlan0 route stays in the table, so the interface going down is by itself enough to lose
  // the network.
  up = {};
  testing_support::runFor(*loop, *clock, 10s);
  routes(ipv4Default("wwan0"));
  up = {"wwan0"};
  testing_support::runFor(*loop, *clock, 10s);
  EXPECT_EQ(seen, (std::vector<NetworkStatus>{NetworkStatus::kNotReachable, NetworkStatus::kReachableViaWWAN}));
  reachability.stopNotifier();
  // No deadline left in the loop shows that stopping also took away the notifier's timer.
  EXPECT_EQ(loop->nextDeadline(), std::nullopt);
  center.removeAll(this);
}

TEST_F(ReachabilityTest, FixedStatusHoldsAndNeverNotifies) {
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  for (const NetworkStatus status :
       {NetworkStatus::kReachableViaWiFi, NetworkStatus::kReachableViaWWAN, NetworkStatus::kNotReachable}) {
    SCOPED_TRACE(static_cast<int>(status));
    Reachability fixed(status);
    int notifications = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.observe(this, platform::notifications::kReachabilityChanged, &fixed,
                   [&](const platform::Notification&) { ++notifications; });
    fixed.startNotifier();
    testing_support::runFor(*loop, *clock, 10s);
    EXPECT_EQ(fixed.currentStatus(), status);
    EXPECT_EQ(fixed.isReachable(), status != NetworkStatus::kNotReachable);
    EXPECT_EQ(notifications, 0);
    fixed.stopNotifier();
    // The callback refers to this round's counter, so it goes before the counter does.
    center.removeAll(this);
  }
}

}  // namespace
