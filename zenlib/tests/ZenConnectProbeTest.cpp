/*
 * Checks how ZenSocket finds out which addresses and IP families can be reached. tryToConnect()
 * makes one probe per target address and returns them with their outcome; findProbe() and
 * applyProbeAddresses() then pick a working target and the local address from that list.
 * checkNetworkCompatibility() turns such an outcome into static state, which chooseIPv6() consults
 * when a socket's family is decided. The tests run against loopback servers that listen, refuse or
 * never accept, and the fixture resets the static state around each of its tests.
 */
#include "ZenSocket.h"

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "UnacceptingListener.h"
#include "ZenCancellation.h"
#include "ZenException.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace testing_support;

const ZenIPv6Address kLoopbackIPv6 = v6("::1");

// Gives the probes an index. The pointers lead into the list passed in, so that list must outlive
// the result; a temporary would leave them dangling.
std::vector<const ZenConnectProbe*> asVector(const ZenConnectProbeList& probes) {
  std::vector<const ZenConnectProbe*> result;
  for (const ZenConnectProbe& probe : probes) result.push_back(&probe);
  return result;
}

// Looks for the text inside each line, so a test can name the target without repeating the
// system's error message.
bool logMentions(LogCapture& log, const std::string& text) {
  for (const std::string& line : log.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(ZenConnectProbe, StreamProbeSucceedsOnAnOpenPortAndFailsWhenRefused) {
  LogCapture log;
  LoopbackServer server(LoopbackServer::ListeningIPv4);
  // 127.0.0.1 brings ::1 along; nothing listens on ::1, whose refusal arrives while the probe waits.
  const ZenConnectProbeList probes = ZenSocket::tryToConnect(ZenInet(kLoopbackIPv4), server.port, true, 5000);
  const auto list = asVector(probes);
  ASSERT_EQ(list.size(), 2u);

  EXPECT_FALSE(list[0]->ipv6);
  EXPECT_TRUE(list[0]->succeeded);
  EXPECT_FALSE(list[0]->failed);
  EXPECT_EQ(list[0]->targetText, "127.0.0.1");
  // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6, the lengths the socket calls expect
  // for each family.
  EXPECT_EQ(list[0]->targetLength, 16u);
  EXPECT_EQ(list[0]->localAddress.getIPv4(), kLoopbackIPv4);
  // The system picks the local port when the probe connects, so it can only be checked as set and
  // different from the server's.
  EXPECT_NE(list[0]->localPort, 0);
  EXPECT_NE(list[0]->localPort, server.port);
  // A finished probe, whether it succeeded or failed, holds no descriptor: the results can be
  // copied or dropped without closing anything.
  EXPECT_EQ(list[0]->descriptor, -1);

  EXPECT_TRUE(list[1]->ipv6);
  EXPECT_FALSE(list[1]->succeeded);
  EXPECT_TRUE(list[1]->failed);
  EXPECT_EQ(list[1]->targetText, "::1");
  EXPECT_EQ(list[1]->targetLength, 28u);
  EXPECT_FALSE(list[1]->localAddress.isValid());
  EXPECT_EQ(list[1]->descriptor, -1);
  EXPECT_TRUE(logMentions(log, "connecting to ::1:" + std::to_string(server.port))) << testing::PrintToString(log.lines());
}

TEST(ZenConnectProbe, StreamProbeToAClosedPortFails) {
  LogCapture log;
  LoopbackServer refusing(LoopbackServer::RefusingIPv4);
  // Built by addresses(), the target holds IPv4 alone and gets no ::1 beside it, hence a single
  // probe.
  const ZenConnectProbeList probes = ZenSocket::tryToConnect(addresses({kLoopbackIPv4}, {}), refusing.port, true, 5000);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_TRUE(probes.front().failed);
  EXPECT_FALSE(probes.front().succeeded);
  EXPECT_EQ(probes.front().descriptor, -1);
  EXPECT_TRUE(logMentions(log, "connecting to 127.0.0.1:" + std::to_string(refusing.port)));

  sockaddr_storage address;
  socklen_t length = 0;
  // The list does hold an IPv4 probe, but a failed one is no match.
  EXPECT_FALSE(ZenSocket::findProbe(probes, false, address, length));
}

TEST(ZenConnectProbe, DualStackServerAnswersBothFamilies) {
  LoopbackServer server(LoopbackServer::ListeningDualStack);
  const ZenConnectProbeList probes = ZenSocket::tryToConnect(ZenInet(kLoopbackIPv4), server.port, true, 5000);
  const auto list = asVector(probes);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]->succeeded);
  EXPECT_TRUE(list[1]->succeeded);
  // Comparing the whole list also shows that the probe recorded a single local address.
  EXPECT_EQ(list[1]->localAddress.getIPv6List(), std::vector<ZenIPv6Address>{kLoopbackIPv6});
}

TEST(ZenConnectProbe, DatagramProbesSucceedAtOnceInFamilyOrder) {
  // The IPv6 address is added first; the IPv4 probes still come first.
  ZenInet value;
  value.setIPv6List(std::vector<ZenIPv6Address>{kLoopbackIPv6});
  value.setIPv4List(std::vector<uint32_t>{kLoopbackIPv4, 0x7F000002});
  // Connecting a datagram socket merely sets its peer and exchanges no packets, so no server is
  // needed on port 9. Success here says that the system has a route and a local address, not that
  // anyone answers.
  const ZenConnectProbeList probes = ZenSocket::tryToConnect(value, 9, false, 1000);
  const auto list = asVector(probes);
  ASSERT_EQ(list.size(), 3u);
  const char* texts[] = {"127.0.0.1", "127.0.0.2", "::1"};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->targetText, texts[i]);
    EXPECT_EQ(list[i]->ipv6, i == 2);
    EXPECT_TRUE(list[i]->succeeded) << texts[i];
    EXPECT_NE(list[i]->localPort, 0) << texts[i];
    EXPECT_EQ(list[i]->descriptor, -1);
  }
  EXPECT_EQ(list[0]->localAddress.getIPv4(), kLoopbackIPv4);
  EXPECT_EQ(list[2]->localAddress.getIPv6(), kLoopbackIPv6);
}

TEST(ZenConnectProbe, EmptyTargetGivesNoProbes) {
  // No address means no probe, not a failed one: callers have to expect an empty list.
  EXPECT_TRUE(ZenSocket::tryToConnect(ZenInet(), 80, true, 1000).empty());
  EXPECT_TRUE(ZenSocket::tryToConnect(ZenInet(), 80, false, 1000).empty());
}

TEST(ZenConnectProbe, DescriptorsAbove1023AreWaitedFor) {
  LogCapture log;
  LoopbackServer server(LoopbackServer::ListeningIPv4);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The low 1024 numbers are to be used up, and the probes and the server need some beyond them,
  // so a lower limit skips the test instead of failing it.
  if (limit.rlim_cur < 1100) GTEST_SKIP() << "needs more than 1100 descriptors";

  ZenConnectProbeList probes;
  {
    // With the numbers below 1024 in use, the probes' sockets get higher ones. An fd_set for
    // select() ends at 1023, so waiting for these takes a call without that bound, such as poll().
    // The block ends the object's life before the results are checked.
    DescriptorsBelow1024Taken lowDescriptors;
    ASSERT_TRUE(lowDescriptors.taken());
    probes = ZenSocket::tryToConnect(ZenInet(kLoopbackIPv4), server.port, true, 5000);
  }

  const auto list = asVector(probes);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]->succeeded);
  EXPECT_TRUE(list[1]->failed);
}

TEST(ZenConnectProbe, FindProbeAndApplyProbeAddresses) {
  LogCapture log;
  LoopbackServer server(LoopbackServer::ListeningIPv4);
  const ZenConnectProbeList probes = ZenSocket::tryToConnect(ZenInet(kLoopbackIPv4), server.port, true, 5000);
  ASSERT_EQ(probes.size(), 2u);
  const ZenConnectProbe& ipv4Probe = probes.front();
  ASSERT_TRUE(ipv4Probe.succeeded);

  sockaddr_storage address;
  socklen_t length = 0;
  ASSERT_TRUE(ZenSocket::findProbe(probes, false, address, length));
  EXPECT_EQ(length, 16u);
  // The comparison covers the whole sockaddr_storage and not just the 16 bytes in use. As address
  // starts uninitialised, findProbe() has to copy the structure in full for this to hold.
  EXPECT_EQ(std::memcmp(&address, &ipv4Probe.target, sizeof(address)), 0);
  // The IPv6 probe is in the list but was refused, so asking for that family finds nothing.
  EXPECT_FALSE(ZenSocket::findProbe(probes, true, address, length));

  // A wildcard local address takes the IPv4 address the probe was given; the failed IPv6 probe changes nothing.
  ZenInet local(0u);
  uint16_t localPort = 0;
  EXPECT_TRUE(ZenSocket::applyProbeAddresses(probes, local, localPort));
  EXPECT_EQ(local.getIPv4List(), std::vector<uint32_t>{kLoopbackIPv4});
  EXPECT_EQ(local.getIPv6List(), std::vector<ZenIPv6Address>{v6("::")});
  EXPECT_EQ(localPort, ipv4Probe.localPort);

  ZenInet empty;
  uint16_t untouched = 7;
  // With no probe to take anything from, the call returns false and leaves the port at the
  // caller's value.
  EXPECT_FALSE(ZenSocket::applyProbeAddresses(ZenConnectProbeList(), empty, untouched));
  EXPECT_EQ(untouched, 7);
}

// The result of a check is static and outlives a test. Resetting before keeps out what earlier
// tests left behind; resetting after keeps a recorded "no family works" from making later tests'
// sockets throw.
class NetworkCompatibilityTest : public testing::Test {
 protected:
  void SetUp() override { ZenSocket::resetNetworkCompatibility(); }
  void TearDown() override { ZenSocket::resetNetworkCompatibility(); }
};

TEST_F(NetworkCompatibilityTest, UncheckedUntilTheFirstCheck) {
  EXPECT_FALSE(ZenSocket::isNetworkChecked());
  EXPECT_FALSE(ZenSocket::isIPv4Available());
  // Before a check, false means "not known" rather than "does not work": chooseIPv6() ignores both
  // flags and returns the family asked for.
  EXPECT_FALSE(ZenSocket::isIPv6Available());
  EXPECT_FALSE(ZenSocket::chooseIPv6(false));
  EXPECT_TRUE(ZenSocket::chooseIPv6(true));
}

TEST_F(NetworkCompatibilityTest, CheckRecordsTheFamiliesThatAnswered) {
  LogCapture log(true);
  LoopbackServer server(LoopbackServer::ListeningIPv4);
  ZenSocket::checkNetworkCompatibility(ZenInet(kLoopbackIPv4), server.port);
  EXPECT_TRUE(ZenSocket::isNetworkChecked());
  EXPECT_TRUE(ZenSocket::isIPv4Available());
  EXPECT_FALSE(ZenSocket::isIPv6Available());
  EXPECT_TRUE(log.contains("Check network connectivity: IPv6 = ::1 (no), IPv4 = 127.0.0.1 (yes)"))
      << testing::PrintToString(log.lines());

  // A check by host name logs the same outcome with the host in front.
  ZenSocket::checkHostCompatibility("127.0.0.1", server.port);
  EXPECT_TRUE(log.contains("Check network connectivity: Host = 127.0.0.1, IPv6 = ::1 (no), IPv4 = 127.0.0.1 (yes)"));

  ZenSocket::resetNetworkCompatibility();
  EXPECT_FALSE(ZenSocket::isNetworkChecked());
  EXPECT_FALSE(ZenSocket::isIPv4Available());
}

TEST_F(NetworkCompatibilityTest, NoWorkingFamilyRefusesNewSocketsUntilALaterCheck) {
  LogCapture log(true);
  // An empty target yields no probes, so neither family can succeed, yet the check counts as done.
  // That is what sets this state apart from the unchecked one, in which chooseIPv6() would not
  // throw.
  ZenSocket::checkNetworkCompatibility(ZenInet(), 80);
  EXPECT_TRUE(ZenSocket::isNetworkChecked());
  EXPECT_FALSE(ZenSocket::isIPv4Available());
  EXPECT_FALSE(ZenSocket::isIPv6Available());
  EXPECT_TRUE(log.contains("Check network connectivity: IPv6 = Unknown (no), IPv4 = Unknown (no)"));
  for (bool ipv6 : {false, true}) {
    try {
      ZenSocket::chooseIPv6(ipv6);
      ADD_FAILURE() << "no exception";
    } catch (const ZenException& error) {
      EXPECT_STREQ(error.what(), "Neither IPv4 nor IPv6 are supported");
    }
  }

  // The refusal is not final: a new check replaces the recorded result.
  LoopbackServer server(LoopbackServer::ListeningDualStack);
  ZenSocket::checkNetworkCompatibility(ZenInet(kLoopbackIPv4), server.port);
  EXPECT_TRUE(ZenSocket::isIPv4Available());
  EXPECT_TRUE(ZenSocket::isIPv6Available());
}

TEST_F(NetworkCompatibilityTest, FamilyChoiceFollowsTheCheck) {
  LoopbackServer server(LoopbackServer::ListeningDualStack);
  struct Case {
    const char* label;
    ZenInet checked;
    bool forIPv4;  // family of a socket asked for as IPv4
    bool forIPv6;  // family of a socket asked for as IPv6
  };
  // The server answers both families throughout; the addresses checked decide which are recorded.
  // If one family works, it is used even when the other was asked for: with IPv6 only, a request
  // for IPv4 gives true. If both work, the request decides. Each check overwrites the last, so no
  // reset is needed between the cases.
  const Case cases[] = {
      {"IPv4 only", addresses({kLoopbackIPv4}, {}), false, false},
      {"IPv6 only", addresses({}, {kLoopbackIPv6}), true, true},
      {"both", addresses({kLoopbackIPv4}, {kLoopbackIPv6}), false, true},
  };
  for (const Case& c : cases) {
    ZenSocket::checkNetworkCompatibility(c.checked, server.port);
    EXPECT_EQ(ZenSocket::chooseIPv6(false), c.forIPv4) << c.label;
    EXPECT_EQ(ZenSocket::chooseIPv6(true), c.forIPv6) << c.label;
  }
}

// The probes of a check against a server whose accept queue is full get no answer and would wait their 1000 ms: a cut
// 100 ms in ends the check at once, and what the cut probes found is not taken for the network's state.
TEST_F(NetworkCompatibilityTest, ACutEndsTheCheckAtOnceAndLeavesTheStateUnchecked) {
  UnacceptingListener listener(0);
  listener.fill();
  // Declared before the future on purpose: the future from std::async waits for its task when
  // destroyed, so if an assertion ends the test early, the listener and the cancellation still
  // exist while the check is running.
  ZenCancellation cancellation;
  // The outcome comes back as text, either the exception's message or a marker for a normal
  // return, so that a failed expectation shows which one happened.
  auto checking = std::async(std::launch::async, [&] {
    try {
      ZenSocket::checkNetworkCompatibility(ZenInet(kLoopbackIPv4), listener.port(), &cancellation);
    } catch (const ZenSocketException& error) {
      return std::string(error.what());
    }
    return std::string("(returned)");
  });
  // Gives the other thread time to start its probes, so that the cut meets a check that is already
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto cutAt = std::chrono::steady_clock::now();
  cancellation.cancel();
  ASSERT_EQ(checking.wait_for(patience(std::chrono::seconds(2))), std::future_status::ready);
  std::printf("the check ended %lld ms after the cut\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - cutAt)
                                         .count()));
  const std::string thrown = checking.get();
  EXPECT_NE(thrown.find("Network check cancelled"), std::string::npos) << thrown;
  EXPECT_FALSE(ZenSocket::isNetworkChecked());
  // Unchecked, a socket keeps the family it is asked for.
  EXPECT_FALSE(ZenSocket::chooseIPv6(false));
  EXPECT_TRUE(ZenSocket::chooseIPv6(true));
}
