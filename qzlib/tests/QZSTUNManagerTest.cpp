/*
 * Checks a session's manager against a fake server: where it gets the STUN endpoint, how it binds
 * its media port there, and on which thread it handles peers. The path starts in
 * system->Connect(): after the login the server is asked for the location, and address and port
 * from a usable reply are stored. Bind() then sends the credentials to that endpoint from the
 * media port and waits for a confirming answer. Server handlers and accounts therefore have to be
 * set before the login.
 */
#include "QZSystemTestSupport.h"
#include "SocketTestSupport.h"
#include "StunTestSupport.h"
#include "ZenException.h"
#include "ZenSocket.h"

#include <boost/asio/post.hpp>

#include <future>
#include <sstream>

#include <pthread.h>

using namespace std::chrono_literals;
using namespace qz_test;
using stun_test::Endpoint;
using testing_support::FakeStunEndpoint;

namespace {

constexpr uint8_t kStunLocation = QZSTUNManager::kGetStunLocationCall;

std::string textOf(const Endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

ZenInet ipv6Loopback() { return ZenInet6(testing_support::addresses({}, {testing_support::v6("::1")})); }

// A port no socket holds at the moment.
uint16_t freeUdpPort() {
  boost::asio::io_context context;
  // Port 0 lets the system choose. The socket is closed on return, which leaves the port free for
  // Bind() to use.
  boost::asio::ip::udp::socket socket(context, Endpoint(boost::asio::ip::udp::v4(), 0));
  return socket.local_endpoint().port();
}

class QZSTUNManagerTest : public QZSystemFixture {
 protected:
  void TearDown() override {
    // makeIPv6Available() changes static state of ZenSocket. Left as it is, a later test in the
    // same process, such as IPv4WhenIPv6IsNot, would see IPv6 as available.
    ZenSocket::resetNetworkCompatibility();
    QZSystemFixture::TearDown();
  }

  QZSTUNManager& manager() { return system->GetSTUNManager(); }
  size_t callsOf(uint8_t code) {
    size_t count = 0;
    for (const FakeCall& call : server.calls()) count += call.code == code ? 1 : 0;
    return count;
  }
  // Makes IPv6 count as available; false when the host cannot reach ::1.
  bool makeIPv6Available() {
    if (!server.listensOnIPv6()) return false;
    ZenSocket::checkNetworkCompatibility(
        testing_support::addresses({testing_support::kLoopbackIPv4}, {testing_support::v6("::1")}), server.port());
    return ZenSocket::isIPv6Available();
  }
  // Takes the account from the server at the time of the call, so a test that wants another login
  // or password has to call setAccount() first.
  void connectAndLogIn() {
    connect(server);
    system->Connect(server.account().login, server.account().password);
  }
};

struct LoadCase {
  const char* name;
  std::function<FakeReply()> reply;
  bool ipv6Available;
  std::optional<std::string> endpoint;  // nothing: not loaded
};

class LoadReplies : public QZSTUNManagerTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadReplies, StoreTheEndpointOnlyFromAUsableReply) {
  const LoadCase& test = GetParam();
  if (test.ipv6Available && !makeIPv6Available()) GTEST_SKIP() << "IPv6 loopback not reachable";
  // Has to be in place before system->Connect(), since the location is asked for in the course of
  // it.
  server.setHandler(kStunLocation, [&](const FakeCall&) { return test.reply(); });
  connect(server);
  // A reply with nothing usable is malformed, never a failed login.
  system->Connect("alice", "secret");
  EXPECT_TRUE(system->IsConnected());
  // Asked once, after the login.
  ASSERT_EQ(callsOf(kStunLocation), 1u);
  EXPECT_EQ(server.calls().back().code, kStunLocation);
  EXPECT_EQ(server.calls().front().code, QZSystem::kConnectCall);

  EXPECT_EQ(manager().IsLoaded(), test.endpoint.has_value());
  if (test.endpoint) {
    EXPECT_EQ(textOf(manager().GetStunEndpoint()), *test.endpoint);
    // Once an endpoint is stored, Load() does not ask the server, so the count stays at 1. A new
    // login does ask again, as the reload test below shows.
    manager().Load();
    EXPECT_EQ(callsOf(kStunLocation), 1u);
  } else {
    // Nothing stored: the next load asks again.
    manager().Load();
    EXPECT_EQ(callsOf(kStunLocation), 2u);
  }
}

FakeReply locationOf(ZenInet ipv4, std::optional<ZenInet> ipv6, int32_t port) {
  // The port is the last item: second without an IPv6 address, third with one. It is passed as 32
  // bits, so a value beyond the range of a port can be sent.
  if (!ipv6) return FakeReply::ok(makeList(std::move(ipv4), ZenInt4(port)));
  return FakeReply::ok(makeList(std::move(ipv4), ZenInet6(*ipv6), ZenInt4(port)));
}

const ZenInet kStunIPv4(0x7F000005u);

// 70000 is 65536 + 4464, so port 4464 is stored. An IPv6 address is used when IPv6 counts as
// available and passed over otherwise. An empty or all-ones address counts as none. Items of the
// wrong type are refused, not converted, and one bad item spoils the reply: a number in the IPv6
// place leaves nothing loaded, although the IPv4 address beside it is usable.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadReplies,
    testing::Values(
        LoadCase{"PortKeepsItsLow16Bits", [] { return locationOf(kStunIPv4, std::nullopt, 70000); }, false,
                 "127.0.0.5:4464"},
        LoadCase{"IPv6WhenAvailable", [] { return locationOf(kStunIPv4, ipv6Loopback(), 3478); }, true, "[::1]:3478"},
        LoadCase{"IPv4WhenIPv6IsNot", [] { return locationOf(kStunIPv4, ipv6Loopback(), 3478); }, false,
                 "127.0.0.5:3478"},
        LoadCase{"ExtraItemsIgnored",
                 [] { return FakeReply::ok(makeList(kStunIPv4, ZenInet6(ZenInet()), ZenInt4(3478), ZenInt4(9))); },
                 false, "127.0.0.5:3478"},
        LoadCase{"NoAddress", [] { return locationOf(ZenInet(), ZenInet(), 3478); }, false, std::nullopt},
        LoadCase{"AllOnesAddress", [] { return locationOf(ZenInet(0xFFFFFFFFu), std::nullopt, 3478); }, false,
                 std::nullopt},
        LoadCase{"Refused", [] { return FakeReply::refused(1, makeList(kStunIPv4, ZenInt4(3478))); }, false,
                 std::nullopt},
        LoadCase{"OneItem", [] { return FakeReply::ok(makeList(kStunIPv4)); }, false, std::nullopt},
        LoadCase{"AddressAsText", [] { return FakeReply::ok(makeList(ZenString("127.0.0.5"), ZenInt4(3478))); }, false,
                 std::nullopt},
        LoadCase{"PortAsText", [] { return FakeReply::ok(makeList(kStunIPv4, ZenString("3478"))); }, false,
                 std::nullopt},
        LoadCase{"IPv6ItemAsNumber", [] { return FakeReply::ok(makeList(kStunIPv4, ZenInt4(1), ZenInt4(3478))); },
                 false, std::nullopt}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Each login asks afresh; a reload that fails keeps the last endpoint, so the bind still reaches it.
TEST_F(QZSTUNManagerTest, EachConnectLoadsAfreshAndAFailedReloadKeepsTheLastEndpoint) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<std::string> endpoint;  // nothing: the last one is kept
  };
  // The order counts: the first four rows expect the endpoint of the first login to survive, so
  // the row that replaces it has to be last.
  const Case cases[] = {
      {"no reply", FakeReply::none(), std::nullopt},
      {"refused", FakeReply::refused(1), std::nullopt},
      {"address as text", FakeReply::ok(makeList(ZenString("127.0.0.5"), ZenInt4(3478))), std::nullopt},
      {"too few items", FakeReply::ok(makeList(kStunIPv4)), std::nullopt},
      {"a new endpoint", locationOf(kStunIPv4, std::nullopt, 3478), "127.0.0.5:3478"},
  };
  const std::string keeping = "QZSTUNManager: reloading the STUN endpoint failed, keeping ";
  server.stun().setAnswer(FakeStunEndpoint::Answer::BindReply);
  connectAndLogIn();
  const std::string first = "127.0.0.1:" + std::to_string(server.stun().port());
  ASSERT_EQ(textOf(manager().GetStunEndpoint()), first);
  EXPECT_EQ(log.countStartingWith(keeping), 0u);
  // Limits how long the "no reply" row waits for the server.
  system->SetReplyTimeout(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t callsBefore = callsOf(kStunLocation);
    // The log runs on through the rows, so each one compares with the count before its own login:
    // one line more if the endpoint was kept, none if it was replaced.
    const size_t keptBefore = log.countStartingWith(keeping + "127.0.0.1 port " + std::to_string(server.stun().port()));
    server.setHandler(kStunLocation, [reply = test.reply](const FakeCall&) { return reply; });

    system->Connect("alice", "secret");
    EXPECT_EQ(callsOf(kStunLocation), callsBefore + 1);
    EXPECT_TRUE(manager().IsLoaded());
    EXPECT_EQ(textOf(manager().GetStunEndpoint()), test.endpoint.value_or(first));
    EXPECT_EQ(log.countStartingWith(keeping + "127.0.0.1 port " + std::to_string(server.stun().port())),
              keptBefore + (test.endpoint ? 0 : 1));
    // The fake STUN endpoint listens at the first address, so a bind can be confirmed just where
    // that one was kept.
    if (!test.endpoint) {
      manager().SetMediaPort(freeUdpPort());
      EXPECT_TRUE(manager().Bind());
    }
  }
}

struct BindCase {
  const char* name;
  FakeStunEndpoint::Answer answer;
  bool bound;
};

class BindAnswers : public QZSTUNManagerTest, public testing::WithParamInterface<BindCase> {};

TEST_P(BindAnswers, BindIsConfirmedOnlyByABindReplyOfOneItemFromTheEndpoint) {
  server.stun().setAnswer(GetParam().answer);
  connectAndLogIn();
  const uint16_t mediaPort = freeUdpPort();
  manager().SetMediaPort(mediaPort);
  EXPECT_EQ(manager().Bind(), GetParam().bound);

  // The datagram goes out whatever the answer will be, so it is checked in the failing rows too.
  // It is sent from the media port and also names that port inside.
  const auto bind = server.stun().waitForBind();
  ASSERT_TRUE(bind);
  EXPECT_TRUE(bind->propertyList);
  EXPECT_EQ(bind->senderPort, mediaPort);
  EXPECT_EQ(bind->mediaPort, mediaPort);
  EXPECT_EQ(bind->login, "alice");
  EXPECT_EQ(bind->password, "secret");
  EXPECT_EQ(bind->zero, 0u);
}

// Kind, item count and source must all fit: a check-in with the right number, an extra item or
// another source port leaves Bind() false.
INSTANTIATE_TEST_SUITE_P(Cases, BindAnswers,
                         testing::Values(BindCase{"BindReply", FakeStunEndpoint::Answer::BindReply, true},
                                         BindCase{"BindReplyOfTwoItems", FakeStunEndpoint::Answer::BindReplyWithExtra,
                                                  false},
                                         BindCase{"CheckInWithTheNumber", FakeStunEndpoint::Answer::CheckIn, false},
                                         BindCase{"FromAnotherPort", FakeStunEndpoint::Answer::FromAnotherPort, false},
                                         BindCase{"Junk", FakeStunEndpoint::Answer::Junk, false},
                                         BindCase{"NoAnswer", FakeStunEndpoint::Answer::None, false}),
                         [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.name); });

TEST_F(QZSTUNManagerTest, ALateReplyIsLostAndTheNextBindTakesTheNextNumber) {
  server.stun().setAnswer(FakeStunEndpoint::Answer::Held);
  connectAndLogIn();
  manager().SetMediaPort(freeUdpPort());
  // The reply is held until Bind() has given up. Sent afterwards, it has no bind left to confirm,
  // and the next one goes out under its own number.
  EXPECT_FALSE(manager().Bind());
  server.stun().sendHeldReplies();
  server.stun().setAnswer(FakeStunEndpoint::Answer::BindReply);
  EXPECT_TRUE(manager().Bind());
  const auto binds = server.stun().binds();
  ASSERT_EQ(binds.size(), 2u);
  // The number advances with a bind that was sent, even if it was not confirmed.
  EXPECT_EQ(binds[1].number, binds[0].number + 1);
  // Each masked bind is logged, never the credentials.
  EXPECT_EQ(log.countStartingWith("QZSTUNManager: sending masked credentials in bind "), 2u);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(QZSTUNManagerTest, BindBeforeAnyLoadSendsNothing) {
  // Without a login no endpoint is stored, so Bind() fails before a datagram is sent.
  EXPECT_FALSE(manager().Bind());
  EXPECT_EQ(server.stun().datagramCount(), 0u);
}

TEST_F(QZSTUNManagerTest, CredentialsLongerThanTheirTableAreNeverSent) {
  FakeAccount account;
  // One character more than the table has. The login is neither cut to fit nor sent in part:
  // Bind() refuses.
  account.login = std::string(QZSTUNManager::LoginTable().size() + 1, 'a');
  server.setAccount(account);
  connectAndLogIn();
  EXPECT_FALSE(manager().Bind());
  EXPECT_EQ(server.stun().datagramCount(), 0u);
}

TEST_F(QZSTUNManagerTest, EmptyPasswordGoesAsEmptyBinary) {
  FakeAccount account;
  account.password = "";
  server.setAccount(account);
  connectAndLogIn();
  manager().SetMediaPort(freeUdpPort());
  EXPECT_TRUE(manager().Bind());
  const auto bind = server.stun().waitForBind();
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->password, "");
}

TEST_F(QZSTUNManagerTest, BindReachesAnIPv6Endpoint) {
  if (!makeIPv6Available()) GTEST_SKIP() << "IPv6 loopback not reachable";
  FakeStunEndpoint endpoint(true);
  // The reply offers both addresses with one port, so the is_v6() check below shows which of them
  // was chosen.
  server.setHandler(kStunLocation,
                    [&](const FakeCall&) { return locationOf(ZenInet(0x7F000001u), ipv6Loopback(), endpoint.port()); });
  connectAndLogIn();
  ASSERT_TRUE(manager().GetStunEndpoint().address().is_v6());
  manager().SetMediaPort(freeUdpPort());
  EXPECT_TRUE(manager().Bind());
  const auto bind = endpoint.waitForBind();
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->login, "alice");
}

TEST_F(QZSTUNManagerTest, ReceivedMessagesAreHandledOnTheSessionThread) {
  system->Initialize(loopback(), server.port(), 0, clientContext.get());
  ASSERT_TRUE(system->start());
  system->Connect("alice", "secret");
  // Without the profile the manager has no user id and would refuse the syn sent below.
  system->LoadProfile();

  std::promise<std::string> thread;
  boost::asio::post(system->GetIOContext(), [&] {
    // Linux allows a thread name 15 characters and a terminator, which "QZSystem Thread" fills
    // exactly.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    thread.set_value(name);
  });
  auto named = thread.get_future();
  ASSERT_EQ(named.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(named.get(), "QZSystem Thread");

  stun_test::UdpPeer peer;
  // Goes through the real socket and not dispatch_message(), so an answer shows that the running
  // session receives and handles messages by itself.
  peer.send(*stun_test::stun(QZSTUNManager::kSyn, {stun_test::u32(7), stun_test::text("bob"), stun_test::u32(3)}),
            stun_test::loopbackEndpoint(manager().GetPort()));
  const auto answer = peer.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->method, QZSTUNManager::kSynAck);
  EXPECT_EQ(stun_test::numberOf(answer->items.at(0)), static_cast<uint32_t>(server.account().userId));
  // Item 3 acknowledges the peer's number: 3 + 1 = 4.
  EXPECT_EQ(stun_test::numberOf(answer->items.at(3)), 4u);
}

}  // namespace
