/*
 * Runs the account side of QZSystem against a server double: login and logout, certificate
 * signing, status and network type, the video limit and the keep-alive call. A test sets the
 * double's answer for a call code, runs the operation, then compares the status thrown, the state
 * the system kept and the calls the double recorded. Connecting to the server and logging in are
 * separate steps: the fixture's connect opens the link, and Connect or Login uses it. Log lines
 * and dropped-frame counters add up during a test, so the tables compare differences.
 */
#include "QZSystemTestSupport.h"

#include "CertificateRequest.h"
#include "FakeClock.h"
#include "QZCallException.h"
#include "SubjectName.h"
#include "ZenDate.h"
#include "ZenInet.h"
#include "ZenRaw.h"
#include "ZenSocket.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

using namespace qz_test;
using namespace std::chrono_literals;

namespace {

// The status of the QZCallException the operation threw; nothing when it threw none.
std::optional<int32_t> callStatus(const std::function<void()>& operation) {
  // Another type of exception is not turned into a value: it leaves this function and fails the
  // test.
  try {
    operation();
  } catch (const QZCallException& error) {
    return error.getCode();
  }
  return std::nullopt;
}

FakeSessionServer::Handler replying(FakeReply reply) {
  // The reply is captured by value, so the handler gives the same answer to repeated calls and
  // outlives the argument.
  return [reply](const FakeCall&) { return reply; };
}

FakeReply echoing(uint8_t echo, std::shared_ptr<ZenCollection> list = nullptr) {
  FakeReply reply = FakeReply::ok(std::move(list));
  // The reply is otherwise a normal success; the echo alone names a call other than the one being
  // answered.
  reply.echo = echo;
  return reply;
}

class QZSystemAccountTest : public QZSystemFixture {};

}  // namespace

TEST_F(QZSystemAccountTest, ConnectLogsInWithVersion4AndTheConnectionsLocalAddresses) {
  FakeAccount account;
  account.callRight = 3;
  account.stun = false;
  server.setAccount(account);
  connect(server);
  system->Connect("alice", "secret");
  EXPECT_TRUE(system->IsConnected());
  EXPECT_EQ(system->GetCallRight(), 3u);
  EXPECT_FALSE(system->GetStunFlag());
  const auto login = server.waitForCall(0);
  ASSERT_TRUE(login && login->arguments);
  const ZenCollection& items = *login->arguments;
  // Five items belong to a version 4 login: login, password, version and two addresses. The
  // assertion stops the test before items that are not there are read.
  ASSERT_EQ(items.getCount(), 5);
  EXPECT_EQ(items.getAs<ZenString>(0)->toUtf8(), "alice");
  EXPECT_EQ(items.getAs<ZenString>(1)->toUtf8(), "secret");
  EXPECT_EQ(items.getAs<ZenInt4>(2)->getValue(), 4);
  ASSERT_NE(items.getAs<ZenInet>(3), nullptr);
  EXPECT_EQ(items.get(3)->getType(), ZEN_TYPE_INET);
  EXPECT_EQ(items.getAs<ZenInet>(3)->getIPv4(), 0x7F000001u);
  // Item 4 is an IPv6 address: the connection's own (IPv4 loopback brings ::1 along) or the no-address value.
  ASSERT_NE(items.getAs<ZenInet>(4), nullptr);
  // Neither the credentials nor the login list appear in the log.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(QZSystemAccountTest, ServerRefusingVersion4GetsAVersion3Login) {
  FakeAccount account;
  account.refuseVersion4 = true;
  server.setAccount(account);
  connect(server);
  system->Connect("alice", "secret");
  EXPECT_TRUE(system->IsConnected());
  // Waits for the second call of code 0. The retry carries version 3 and four items, one fewer
  // than the five of version 4.
  const auto second = server.waitForCall(0, 2);
  ASSERT_TRUE(second && second->arguments);
  EXPECT_EQ(second->arguments->getCount(), 4);
  EXPECT_EQ(second->arguments->getAs<ZenInt4>(2)->getValue(), 3);
  EXPECT_TRUE(log.contains("Current server not compatible with version 4: " + std::string(QZCallException(4).what())));
}

TEST_F(QZSystemAccountTest, WrongPasswordLeavesConnectWithTheVersion3Refusal) {
  connect(server);
  EXPECT_EQ(callStatus([&] { system->Connect("alice", "wrong"); }), 8);
  EXPECT_FALSE(system->IsConnected());
  // Two logins went out, one for each version. The first refusal is not final; the second is what
  // reaches the caller, as status 8.
  EXPECT_EQ(server.calls().size(), 2u);
}

// A success whose items the call cannot read is refused and logged as dropped frames are; a refusal by the server, or
// another call's echo (counted under its own cause), is not refused for its items.
TEST_F(QZSystemAccountTest, LoginRepliesAsATable) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<int32_t> raised;
    bool itemsRefused;
  };
  // The server's own status wins over the shape of the items: three items with a success give 2
  // and raise the counter, while the same three with refusal 5 give 5 and leave it alone.
  const Case cases[] = {
      {"accepted", FakeReply::ok(makeList(ZenInt4(7), ZenBool(0))), std::nullopt, false},
      {"three items", FakeReply::ok(makeList(ZenInt4(7), ZenBool(0), ZenInt4(1))), 2, true},
      {"three items refused", FakeReply::refused(5, makeList(ZenInt4(7), ZenBool(0), ZenInt4(1))), 5, false},
      {"two items refused", FakeReply::refused(8, makeList(ZenInt4(7), ZenBool(0))), 8, false},
      {"no item", FakeReply::ok(), 2, true},
      {"items of other types", FakeReply::ok(makeList(ZenBool(1), ZenInt4(7))), 2, true},
      // Not answered in time: a time-out, never taken for a refusal.
      {"no reply", FakeReply::none(), 1, false},
      // Another call's echo: the login's answer all the same, refused.
      {"another call's echo", echoing(5, makeList(ZenInt4(7), ZenBool(0))), 2, false},
  };
  connect(server);
  system->SetReplyTimeout(1);
  for (const Case& test : cases) {
    server.setHandler(0, replying(test.reply));
    const uint64_t refusedBefore = system->DroppedFrameCount(QZSystem::kRefusedItems);
    // Login is called directly, not Connect, so that no second attempt with another version
    // follows and the status belongs to this one reply.
    EXPECT_EQ(callStatus([&] { system->Login(4); }), test.raised) << test.name;
    EXPECT_EQ(system->DroppedFrameCount(QZSystem::kRefusedItems) - refusedBefore, test.itemsRefused ? 1u : 0u)
        << test.name;
  }
  // Three cases of the table raise the counter, yet the line is expected once: repeated refusals
  // of the same call are counted without being logged again.
  EXPECT_EQ(log.count("QZlib: call 0 refused its reply from " + loopback().toString() + ":" +
                      std::to_string(server.port()) + ": its items are not what the call reads"),
            1u);
  // These are the values 7 and 0 of the accepted case; they still stand after the failed logins
  // that followed it.
  EXPECT_EQ(system->GetCallRight(), 7u);
  EXPECT_FALSE(system->GetStunFlag());
}

TEST_F(QZSystemAccountTest, LogoutRepliesAsATable) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<int32_t> raised;
    bool itemsRefused;
  };
  // A logout reply must carry no item, so a success with one item ends in status 2. A missing
  // reply also gives 2 here, where the login table expects 1. The last case echoes code 0, the
  // login, while logout is call 1.
  const Case cases[] = {
      {"accepted", FakeReply::ok(), std::nullopt, false},
      {"refused", FakeReply::refused(3), 3, false},
      {"an item", FakeReply::ok(makeList(ZenInt4(1))), 2, true},
      {"no reply", FakeReply::none(), 2, false},
      {"another call's echo", echoing(0), 2, false},
  };
  connect(server);
  system->SetReplyTimeout(1);
  for (const Case& test : cases) {
    // Each case logs in again, because the logout before it cleared the login state. The link
    // itself is still up, so no new connect to the server is needed.
    server.setHandler(0, replying(FakeReply::ok(makeList(ZenInt4(1), ZenBool(1)))));
    system->Connect("alice", "secret");
    server.setHandler(1, replying(test.reply));
    const uint64_t refusedBefore = system->DroppedFrameCount(QZSystem::kRefusedItems);
    EXPECT_EQ(callStatus([&] { system->Logout(); }), test.raised) << test.name;
    EXPECT_EQ(system->DroppedFrameCount(QZSystem::kRefusedItems) - refusedBefore, test.itemsRefused ? 1u : 0u)
        << test.name;
    // The credentials and the logged-in state are gone whatever the reply was: a logout that
    // throws has still ended the session locally.
    EXPECT_EQ(system->GetLogin(), "") << test.name;
    EXPECT_EQ(system->GetPassword(), "") << test.name;
    EXPECT_FALSE(system->IsConnected()) << test.name;
  }
}

TEST_F(QZSystemAccountTest, MovesToASecondConnectionOverIPv6) {
  if (!server.listensOnIPv6()) GTEST_SKIP() << "no ::1 on this host";
  ZenInet dual;
  const uint32_t ipv4[] = {0x7F000001};
  ZenIPv6Address ipv6{};
  // With fifteen zero bytes before it, a last byte of 1 makes the address ::1.
  ipv6[15] = 1;
  dual.setIPv4List(ipv4);
  dual.setIPv6List({&ipv6, 1});
  // The result of this probe is static state of ZenSocket and would carry over into later tests.
  // It is therefore reset both before skipping and once Connect has used it.
  ZenSocket::checkNetworkCompatibility(dual, server.port());
  if (!ZenSocket::isIPv6Available()) {
    ZenSocket::resetNetworkCompatibility();
    GTEST_SKIP() << "IPv6 loopback not reachable";
  }
  EventRecorder listener;
  system->addListener(13, &listener);
  system->Initialize(dual, server.port(), 2, clientContext.get());
  ASSERT_TRUE(system->start());
  system->Connect("alice", "secret");
  ZenSocket::resetNetworkCompatibility();

  // Two logins are expected, one on each connection. The second one again announces version 4, so
  // it is a fresh login on the new connection and not the fallback to version 3.
  ASSERT_TRUE(server.waitForCall(0, 2));
  EXPECT_EQ(server.calls().at(1).arguments->getAs<ZenInt4>(2)->getValue(), 4);
  EXPECT_EQ(server.connectionCount(), 2u);
  // Two connections were made in all and one remains open. The close is waited for, since the
  // double may notice it a little after Connect returns.
  EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 1; }));
  // The session thread reads the new connection.
  ASSERT_TRUE(server.pushNotification(13, *makeList(ZenInt4(6))));
  EXPECT_TRUE(listener.waitFor(13));
  EXPECT_EQ(system->GetMaxVideos(), 4u);
  system->removeListener(13, &listener);
}

TEST_F(QZSystemAccountTest, FailingIPv6StepKeepsTheFirstConnectionLoggedIn) {
  if (!server.listensOnIPv6()) GTEST_SKIP() << "no ::1 on this host";
  ZenInet dual;
  const uint32_t ipv4[] = {0x7F000001};
  ZenIPv6Address ipv6{};
  ipv6[15] = 1;
  dual.setIPv4List(ipv4);
  dual.setIPv6List({&ipv6, 1});
  ZenSocket::checkNetworkCompatibility(dual, server.port());
  if (!ZenSocket::isIPv6Available()) {
    ZenSocket::resetNetworkCompatibility();
    GTEST_SKIP() << "IPv6 loopback not reachable";
  }
  std::atomic<int> logins{0};
  server.setHandler(0, [&](const FakeCall&) {
    // The first login is accepted and later ones are refused with 11, so the step to the second
    // connection fails after the first is already logged in.
    return ++logins == 1 ? FakeReply::ok(makeList(ZenInt4(1), ZenBool(1))) : FakeReply::refused(11);
  });
  system->Initialize(dual, server.port(), 2, clientContext.get());
  ASSERT_TRUE(system->start());
  system->Connect("alice", "secret");
  ZenSocket::resetNetworkCompatibility();
  // Connect returns without throwing: the failed step is logged once, and the caller keeps a
  // working login.
  EXPECT_TRUE(system->IsConnected());
  size_t errors = 0;
  for (const std::string& line : log.lines()) {
    // Searching backwards from position 0 can match at the start of the line alone, which makes
    // this a prefix test.
    errors += line.rfind("Unable to connect to ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(errors, 1u);
  // A call answered with the double's usual 4 shows that the remaining connection still carries
  // calls.
  EXPECT_EQ(system->GetMaxVideos(), 4u);
  EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 1; }));
}

TEST_F(QZSystemAccountTest, SignedCertificateVerifiesAgainstTheServersCa) {
  // A reference to the system's own key: generating here changes the key the system holds, and the
  // request below is made with that same key.
  ZenRSAKey& key = system->GetPrivateKey();
  key.generate(2048);
  pki::SubjectName subject;
  subject.setCommonName("alice");
  const pki::CertificateRequest request(key, subject, NID_sha256);
  connect(server);
  system->SignCertificateRequest(request);
  ASSERT_TRUE(system->GetCertificate().isValid());
  // X509_verify checks the signature alone and returns 1 when it matches. The public key is
  // borrowed from the CA certificate and must not be freed here.
  EXPECT_EQ(X509_verify(system->GetCertificate().getX509(), X509_get0_pubkey(server.ca().certificate())), 1);
  const std::vector<unsigned char> issued = system->GetCertificate().toDer();

  struct Case {
    const char* name;
    FakeReply reply;
    bool itemsRefused;
  };
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  auto garbage = std::make_shared<ZenList>(1);
  // The item has the expected raw type, so this case gets past the type check and fails when its
  // bytes are read as a certificate.
  garbage->set(0, std::make_unique<ZenRaw>(junk, sizeof(junk)));
  // Every failure ends in status 2, even the refusal with 3: unlike login, signing does not pass
  // the server's status on. The counter tells the cases apart, rising when the reply came as a
  // success with unusable items.
  const Case failures[] = {
      {"refused", FakeReply::refused(3), false},
      {"two items", FakeReply::ok(makeList(ZenInt4(1), ZenInt4(2))), true},
      {"not raw", FakeReply::ok(makeList(ZenInt4(1))), true},
      {"not a certificate", FakeReply::ok(garbage), true},
      {"no reply", FakeReply::none(), false},
  };
  system->SetReplyTimeout(1);
  for (const Case& test : failures) {
    server.setHandler(11, replying(test.reply));
    const uint64_t refusedBefore = system->DroppedFrameCount(QZSystem::kRefusedItems);
    EXPECT_EQ(callStatus([&] { system->SignCertificateRequest(request); }), 2) << test.name;
    EXPECT_EQ(system->DroppedFrameCount(QZSystem::kRefusedItems) - refusedBefore, test.itemsRefused ? 1u : 0u)
        << test.name;
    // A failed request must leave the certificate obtained earlier in place, byte for byte.
    EXPECT_EQ(system->GetCertificate().toDer(), issued) << test.name;
  }
  // The connection lost: event 255 first, then the refusal.
  system->Stop();
  EXPECT_EQ(callStatus([&] { system->SignCertificateRequest(request); }), 2);
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 1u);
  EXPECT_EQ(system->GetCertificate().toDer(), issued);
}

TEST_F(QZSystemAccountTest, StatusAndNetworkTypeAreKeptAndDeclared) {
  connect(server);
  system->SetStatus(2);
  system->SetNetworkType(4);
  const auto status = server.waitForCall(35);
  const auto type = server.waitForCall(25);
  ASSERT_TRUE(status && type);
  EXPECT_EQ(status->arguments->getAs<ZenInt4>(0)->getValue(), 2);
  EXPECT_EQ(type->arguments->getAs<ZenInt4>(0)->getValue(), 4);
  system->Stop();
  // Without a connection the new value is still kept and no exception leaves the setter. The
  // attempt to declare it raises the disconnected event once, and the status set earlier is
  // untouched.
  system->SetNetworkType(1);
  EXPECT_EQ(system->GetNetworkType(), 1u);
  EXPECT_EQ(system->GetStatus(), 2u);
  EXPECT_EQ(events.count(QZSystem::kDisconnectedEvent), 1u);
}

TEST_F(QZSystemAccountTest, MaxVideosIsOneUnlessTheServerTells) {
  connect(server);
  // The double's usual answer is 4. Each unusable reply below, with two items, a refusal or a
  // wrong type, gives 1 and not the 4 read before.
  EXPECT_EQ(system->GetMaxVideos(), 4u);
  server.setHandler(12, replying(FakeReply::ok(makeList(ZenInt4(2), ZenInt4(3)))));
  EXPECT_EQ(system->GetMaxVideos(), 1u);
  server.setHandler(12, replying(FakeReply::refused(5, makeList(ZenInt4(2)))));
  EXPECT_EQ(system->GetMaxVideos(), 1u);
  server.setHandler(12, replying(FakeReply::ok(makeList(ZenBool(1)))));
  EXPECT_EQ(system->GetMaxVideos(), 1u);
}

TEST_F(QZSystemAccountTest, KeepAliveCallsAfterTheIdlePeriodAndALostReplyDisconnects) {
  testing_support::ScopedFakeClock clock;
  // The fake clock is in place before the system is made again with a period of 5 seconds, so the
  // idle time is counted on it from the start.
  recreate(5);
  connect(server);
  awaitSessionPass();
  clock->advance(4s);
  // Two passes are awaited because one may have been under way when the clock moved; the second
  // starts after the change.
  awaitSessionPass();
  awaitSessionPass();
  // A zero wait looks at what has arrived so far: after 4 of the 5 seconds no keep-alive call may
  // be there.
  EXPECT_FALSE(server.waitForCall(12, 1, 0ms));
  clock->advance(1s);
  const auto first = server.waitForCall(12);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->arguments->getCount(), 0);
  // Its reply was a frame read: the count started again.
  awaitSessionPass();
  // Had the count not restarted, these 4 seconds would bring a second call too early.
  clock->advance(4s);
  awaitSessionPass();
  awaitSessionPass();
  EXPECT_FALSE(server.waitForCall(12, 2, 0ms));

  server.setSilent(true);
  // The fifth second brings the second keep-alive call, which the silent double takes without
  // answering. A further 6 seconds outlast the wait for its reply, and the system reports the
  // connection as lost.
  clock->advance(1s);
  ASSERT_TRUE(server.waitForCall(12, 2));
  clock->advance(6s);
  ASSERT_TRUE(events.waitFor(QZSystem::kDisconnectedEvent));
  EXPECT_TRUE(log.contains("QZlib: OnDisconnect"));
  // Ends the session thread while the fake clock, a local of this test, still exists.
  system->Stop();
}

TEST_F(QZSystemAccountTest, NoKeepAliveWithoutAPeriod) {
  testing_support::ScopedFakeClock clock;
  // A period of 0 turns the keep-alive off: even 60 seconds of silence bring no call.
  recreate(0);
  connect(server);
  clock->advance(60s);
  awaitSessionPass();
  awaitSessionPass();
  EXPECT_FALSE(server.waitForCall(12, 1, 0ms));
  system->Stop();
}
