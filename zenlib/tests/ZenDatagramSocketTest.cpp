/*
 * Runs datagram sockets against each other over loopback and checks state changes, refusals,
 * address families, time-outs and truncation. Sockets made with port 0 get a free port from the
 * system, which the tests read back through the subclass to address one another. The helpers send
 * a byte vector and wait a bounded time before receiving, so a lost datagram fails a test instead
 * of hanging it. Expected failures are mostly compared as exception text. The network
 * compatibility result is shared between sockets, so the fixture resets it around each test.
 */
#include "ZenDatagramSocket.h"
#include "TestSupport.h"

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "ZenException.h"
#include "ZenSocketErrorTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// A datagram socket whose protected state the tests read.
class TestDatagramSocket : public ZenDatagramSocket {
 public:
  using ZenDatagramSocket::ZenDatagramSocket;

  bool isClosed() const { return closed; }
  bool isConnected() const { return connected; }
  bool isBound() const { return bound; }
  bool isIPv6() const { return ipv6; }
  uint32_t getState() const { return state; }
  uint16_t getLocalPort() const { return localPort; }
  const ZenInet& getPeerAddress() const { return peerAddress; }
  uint16_t getPeerPort() const { return peerPort; }
};

// Holds IPv4 alone, unlike ZenInet(kLoopbackIPv4), which also carries ::1; tests pick between them
// to control which families a destination offers.
const ZenInet kIPv4Loopback = addresses({kLoopbackIPv4}, {});

// The text of a ZenSocketException with the message and the line of the error number.
std::string errorText(const std::string& message, int errorNumber) {
  // The exception reads errno when it is built, so the number has to be set immediately before.
  errno = errorNumber;
  return ZenSocketException(message).what();
}

// Sends the bytes to the peer from the socket.
void sendTo(ZenDatagramSocket& from, const ZenInet& address, uint16_t port, const Bytes& bytes) {
  // The capacity equals the number of bytes, so an empty vector gives a packet without a buffer
  // and sends a datagram of length 0.
  ZenDatagramPacket packet(address, port, static_cast<uint32_t>(bytes.size()));
  packet.setData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  EXPECT_EQ(from.send(packet), static_cast<int>(bytes.size()));
}

// Waits (bounded) for the next datagram and receives it into a packet of the capacity.
ZenDatagramPacket receiveFrom(ZenDatagramSocket& socket, uint32_t capacity = 1500) {
  ZenDatagramPacket packet(addresses({0x0A000001}, {}), 1, capacity);  // a stale peer the receive replaces
  // Checking first keeps receive from blocking when nothing comes; on that path the caller gets
  // the untouched packet with length 0.
  if (!socket.isAvailable(testing_support::patienceMilliseconds())) {
    ADD_FAILURE() << "no datagram arrived";
    return packet;
  }
  socket.receive(packet);
  return packet;
}

Bytes bytesOf(const ZenDatagramPacket& packet) {
  return Bytes(packet.getData(), packet.getData() + packet.getLength());
}

class ZenDatagramSocketTest : public testing::Test {
 protected:
  // The compatibility check is static state that decides the family of new sockets. Resetting it
  // on both sides keeps a test that narrows it from affecting those that run later, and protects
  // this test from earlier ones.
  void SetUp() override { ZenSocket::resetNetworkCompatibility(); }
  void TearDown() override { ZenSocket::resetNetworkCompatibility(); }

  LogCapture log{true};
};

}  // namespace

TEST_F(ZenDatagramSocketTest, LifecycleFromOpenThroughConnectedToClosed) {
  TestDatagramSocket peer(0, false);
  TestDatagramSocket socket(0, false);
  EXPECT_FALSE(socket.isClosed());
  EXPECT_FALSE(socket.isConnected());
  // The constructor binds by itself, which is why an explicit bind is refused in the state table
  // test.
  EXPECT_TRUE(socket.isBound());
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateBound);
  EXPECT_GE(socket.getDescriptor(), 0);
  // Bound to the wildcard on a port the system chose.
  EXPECT_EQ(socket.getLocalAddress().getIPv4(), 0u);
  EXPECT_NE(socket.getLocalPort(), 0);

  socket.connect(kIPv4Loopback, peer.getLocalPort());
  EXPECT_TRUE(socket.isConnected());
  EXPECT_TRUE(socket.isBound());
  EXPECT_EQ(socket.getPeerAddress().getIPv4(), kLoopbackIPv4);
  EXPECT_EQ(socket.getPeerPort(), peer.getLocalPort());

  // Disconnecting clears the stored peer as well as the flag, so no later reader sees a stale
  // address.
  socket.disconnect();
  EXPECT_FALSE(socket.isConnected());
  EXPECT_FALSE(socket.getPeerAddress().isValid());
  EXPECT_EQ(socket.getPeerPort(), 0);

  socket.close();
  EXPECT_TRUE(socket.isClosed());
  EXPECT_FALSE(socket.isConnected());
  EXPECT_FALSE(socket.isBound());
  EXPECT_EQ(socket.getDescriptor(), -1);
  // A second close is allowed: it neither throws nor changes the state.
  socket.close();
  EXPECT_TRUE(socket.isClosed());
}

TEST_F(ZenDatagramSocketTest, OperationsAreRefusedByState) {
  TestDatagramSocket peer(0, false);
  // The values double as indexes into expected, so their order must match the columns: Closed is 2
  // and picks the third code.
  enum Situation { Open, Connected, Closed };
  constexpr int Ok = 0;
  constexpr int NotRun = -1;
  struct Row {
    const char* operation;
    std::function<void(TestDatagramSocket&)> run;
    std::array<int, 3> expected;  // open, connected, closed: Ok, the code thrown, or NotRun
  };
  ZenDatagramPacket packet(kIPv4Loopback, peer.getLocalPort(), 4);
  // The length must be set because a new packet has length 0, and the send row expects 4 bytes to
  // go out.
  packet.setLength(4);
  const Row rows[] = {
      {"bind", [](TestDatagramSocket& s) { s.bind(ZenInet(0u), 0); }, {ZENEBOUND, ZENEBOUND, ZENECLOSED}},
      {"connect",
       [&](TestDatagramSocket& s) { s.connect(kIPv4Loopback, peer.getLocalPort()); },
       {Ok, ZENECONNECTED, ZENECLOSED}},
      {"disconnect", [](TestDatagramSocket& s) { s.disconnect(); }, {ZENENOTCONNECTED, Ok, ZENECLOSED}},
      {"isAvailable", [](TestDatagramSocket& s) { EXPECT_FALSE(s.isAvailable(0)); }, {Ok, Ok, ZENECLOSED}},
      {"send", [&](TestDatagramSocket& s) { EXPECT_EQ(s.send(packet), 4); }, {Ok, Ok, ZENECLOSED}},
      {"receive",
       [](TestDatagramSocket& s) {
         // Only reached on a closed socket: an open one would wait for a datagram.
         ZenDatagramPacket target(16);
         s.receive(target);
       },
       {NotRun, NotRun, ZENECLOSED}},
      {"setTimeout", [](TestDatagramSocket& s) { s.setTimeout(5000); }, {Ok, Ok, ZENECLOSED}},
      {"setReceiveBufferSize", [](TestDatagramSocket& s) { s.setReceiveBufferSize(1048576); }, {Ok, Ok, ZENECLOSED}},
      {"setSendBufferSize", [](TestDatagramSocket& s) { s.setSendBufferSize(1048576); }, {Ok, Ok, ZENECLOSED}},
      {"getLocalAddress",
       [](TestDatagramSocket& s) { EXPECT_TRUE(s.getLocalAddress().isValid()); },
       {Ok, Ok, ZENECLOSED}},
  };
  for (const Row& row : rows) {
    for (Situation situation : {Open, Connected, Closed}) {
      if (row.expected[situation] == NotRun) continue;
      SCOPED_TRACE(std::string(row.operation) + " in situation " + std::to_string(situation));
      // A fresh socket for each cell keeps one operation's effect, such as the connect row's, from
      // changing the situation of the next.
      TestDatagramSocket socket(0, false);
      if (situation == Connected) socket.connect(kIPv4Loopback, peer.getLocalPort());
      if (situation == Closed) socket.close();
      const std::string thrown = thrownText([&] { row.run(socket); });
      // An empty text means nothing was thrown. For disconnect, the open column expects the
      // not-connected code and the connected column expects success.
      EXPECT_EQ(thrown, row.expected[situation] == Ok ? "" : codeText(row.expected[situation]));
      // A refused operation must not close the socket, nor may it reopen a closed one.
      EXPECT_EQ(socket.isClosed(), situation == Closed);
    }
  }
}

TEST_F(ZenDatagramSocketTest, ConstructionOnATakenPortFailsAndLeavesNothingOpen) {
  TestDatagramSocket taken(0, false);
  // Counted after the first socket is open, so the number goes up if the failed constructor leaves
  // its descriptor behind.
  const size_t before = openDescriptorCount();
  EXPECT_EQ(thrownText([&] { TestDatagramSocket socket(taken.getLocalPort(), false); }),
            errorText("Unable to bind to 0.0.0.0:" + std::to_string(taken.getLocalPort()), EADDRINUSE));
  // A class's destructor does not run when its own constructor throws, so the descriptor has to be
  // released as part of the failure.
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(ZenDatagramSocketTest, ReceiveFillsTheSenderAndAReplyReachesIt) {
  TestDatagramSocket client(0, false);
  TestDatagramSocket server(0, false);
  sendTo(client, kIPv4Loopback, server.getLocalPort(), {1, 2, 3});

  const ZenDatagramPacket request = receiveFrom(server);
  EXPECT_EQ(bytesOf(request), (Bytes{1, 2, 3}));
  EXPECT_EQ(request.getAddress().getIPv4List(), std::vector<uint32_t>{kLoopbackIPv4});
  EXPECT_EQ(request.getPort(), client.getLocalPort());
  EXPECT_EQ(request.getAddress().getHost(), "");

  // The key from the received packet is all that is needed to answer, since it holds both address
  // and port.
  ZenDatagramPacket reply(request.getPeer(), 2);
  reply.setData("ok", 2, 0);
  EXPECT_EQ(server.send(reply), 2);
  const ZenDatagramPacket answer = receiveFrom(client);
  EXPECT_EQ(bytesOf(answer), (Bytes{'o', 'k'}));
  EXPECT_EQ(answer.getPort(), server.getLocalPort());
}

TEST_F(ZenDatagramSocketTest, DualStackSocketAnswersMappedIPv4Senders) {
  TestDatagramSocket ipv4Client(0, false);
  TestDatagramSocket ipv6Client(0, true);
  TestDatagramSocket server(0, true);
  ASSERT_TRUE(server.isIPv6());

  sendTo(ipv4Client, kIPv4Loopback, server.getLocalPort(), {4});
  const ZenDatagramPacket fromIPv4 = receiveFrom(server);
  // The mapped address and its IPv4 twin, so the sender matches its plain IPv4 key.
  EXPECT_EQ(fromIPv4.getAddress().getIPv6List(), std::vector<ZenIPv6Address>{v6("::ffff:127.0.0.1")});
  EXPECT_EQ(fromIPv4.getAddress().getIPv4List(), std::vector<uint32_t>{kLoopbackIPv4});
  EXPECT_EQ(fromIPv4.getPeer(), ZenPeerAddress(kIPv4Loopback, ipv4Client.getLocalPort()));

  sendTo(ipv6Client, addresses({}, {v6("::1")}), server.getLocalPort(), {6});
  const ZenDatagramPacket fromIPv6 = receiveFrom(server);
  EXPECT_EQ(fromIPv6.getAddress().getIPv6List(), std::vector<ZenIPv6Address>{v6("::1")});
  EXPECT_EQ(fromIPv6.getPort(), ipv6Client.getLocalPort());

  // Replies to each received packet's peer, directly and through its key, reach the senders.
  for (const ZenDatagramPacket* received : {&fromIPv4, &fromIPv6}) {
    // The copy keeps the received length of 1 although the capacity is 1500, so send returns 1: it
    // goes by length, not capacity.
    ZenDatagramPacket reply = *received;
    EXPECT_EQ(server.send(reply), 1);
    ZenDatagramPacket keyed(received->getPeer(), 1);
    keyed.setData(received->getData(), 1, 0);
    EXPECT_EQ(server.send(keyed), 1);
  }
  for (TestDatagramSocket* client : {&ipv4Client, &ipv6Client}) {
    // Two rounds, because each client was answered once through the copied packet and once through
    // the key; each must get back its own byte, 4 or 6.
    for (int i = 0; i < 2; ++i) {
      const ZenDatagramPacket answer = receiveFrom(*client);
      EXPECT_EQ(bytesOf(answer), Bytes{client == &ipv4Client ? uint8_t{4} : uint8_t{6}});
      EXPECT_EQ(answer.getPort(), server.getLocalPort());
    }
  }
}

TEST_F(ZenDatagramSocketTest, TheSocketsFamilyDecidesEveryDestination) {
  struct Case {
    const char* label;
    bool ipv6;
    ZenInet peer;
    const char* sendRefusal;
    const char* connectRefusal;
  };
  const Case cases[] = {
      {"IPv6 socket, IPv4-only peer", true, kIPv4Loopback, "IPv6 is not valid", "Unable to a find a valid IP"},
      {"IPv4 socket, IPv6-only peer", false, addresses({}, {v6("::1")}), "IPv4 is not valid",
       "Unable to a find a valid IP"},
      {"IPv4 socket, peer without address", false, ZenInet(), "IPv4 is not valid", "Unable to a find a valid IP"},
      {"IPv6 socket, peer of both families", true, ZenInet(kLoopbackIPv4), nullptr, nullptr},
  };
  TestDatagramSocket receiver(0, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestDatagramSocket socket(0, c.ipv6);
    ZenDatagramPacket packet(c.peer, receiver.getLocalPort(), 1);
    packet.setLength(1);
    // Send comes before connect, because a connected socket ignores the packet's own peer and the
    // refusal could no longer show. An IPv4-only peer is refused on an IPv6 socket; it is not
    // turned into a mapped address.
    EXPECT_EQ(thrownText([&] { socket.send(packet); }), c.sendRefusal ? c.sendRefusal : "");
    EXPECT_EQ(thrownText([&] { socket.connect(c.peer, receiver.getLocalPort()); }),
              c.connectRefusal ? c.connectRefusal : "");
    EXPECT_EQ(socket.isConnected(), c.connectRefusal == nullptr);
  }
}

TEST_F(ZenDatagramSocketTest, FamilyFollowsTheCompatibilityCheck) {
  // Listening on both families means the address handed to the check, not the listener, decides
  // which families are found to work.
  LoopbackServer listener(LoopbackServer::ListeningDualStack);
  struct Case {
    const char* label;
    ZenInet checked;  // what the check reached
    bool askedIPv6;
    bool endsIPv6;
  };
  const Case cases[] = {
      {"only IPv4 works: IPv6 asked, IPv4 made", kIPv4Loopback, true, false},
      {"only IPv6 works: IPv4 asked, IPv6 made", addresses({}, {v6("::1")}), false, true},
      {"both work: IPv6 asked, IPv6 made", ZenInet(kLoopbackIPv4), true, true},
      {"both work: IPv4 asked, IPv4 made", ZenInet(kLoopbackIPv4), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each check replaces the result of the last one, and the constructor below consults it. With
    // just IPv4 reached, a request for IPv6 gives an IPv4 socket; with both reached, the request
    // is honoured.
    ZenSocket::checkNetworkCompatibility(c.checked, listener.port);
    TestDatagramSocket socket(0, c.askedIPv6);
    EXPECT_EQ(socket.isIPv6(), c.endsIPv6);
  }
  // An address without any entry reaches nothing, so neither family is marked as working and
  // construction fails.
  ZenSocket::checkNetworkCompatibility(ZenInet(), listener.port);
  EXPECT_EQ(thrownText([] { TestDatagramSocket socket(0, false); }), "Neither IPv4 nor IPv6 are supported");
}

TEST_F(ZenDatagramSocketTest, ReceiveTimesOutAndIsAvailableWaitsBounded) {
  TestDatagramSocket sender(0, false);
  TestDatagramSocket socket(0, false);
  // Split into seconds and microseconds, for both directions (1500 ms is a whole number of clock ticks).
  socket.setTimeout(1500);
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval timeout{};
    socklen_t size = sizeof(timeout);
    ASSERT_EQ(::getsockopt(socket.getDescriptor(), SOL_SOCKET, option, &timeout, &size), 0);
    EXPECT_EQ(timeout.tv_sec, 1);
    EXPECT_EQ(timeout.tv_usec, 500000);
  }
  // Shortened so the two receives that are meant to fail do so quickly.
  socket.setTimeout(50);

  // isAvailable waits by its own argument and reports a quiet socket as false, while receive turns
  // the same situation into an exception.
  EXPECT_FALSE(socket.isAvailable(20));
  ZenDatagramPacket packet(16);
  EXPECT_EQ(thrownText([&] { socket.receive(packet); }),
            errorText("Unable to receive UDP data from disconnected socket", EAGAIN));
  // The message differs with the connection state, so the time-out is provoked once more after
  // connecting. Connecting to sender also lets its datagram through further down.
  socket.connect(kIPv4Loopback, sender.getLocalPort());
  EXPECT_EQ(thrownText([&] { socket.receive(packet); }),
            errorText("Unable to receive UDP data from connected socket", EAGAIN));

  // A datagram that arrives ends the wait.
  sendTo(sender, kIPv4Loopback, socket.getLocalPort(), {7});
  EXPECT_TRUE(socket.isAvailable(testing_support::patienceMilliseconds()));
  socket.receive(packet);
  EXPECT_EQ(bytesOf(packet), Bytes{7});

  // A time-out the system refuses (negative microseconds) is its error.
  EXPECT_EQ(thrownText([&] { socket.setTimeout(-1); }), codeText(EDOM));
}

TEST_F(ZenDatagramSocketTest, ReceiveCutsTheDatagramToTheCapacity) {
  TestDatagramSocket sender(0, false);
  TestDatagramSocket socket(0, false);

  // Into lent memory: only the capacity is written.
  std::array<uint8_t, 8> memory{};
  memory.fill(0xEE);
  ZenDatagramPacket lent(0);
  // Lends 4 of the 8 bytes, so the other half acts as a guard area for the 6-byte datagram.
  lent.setBuffer(memory.data(), 4, false);
  sendTo(sender, kIPv4Loopback, socket.getLocalPort(), {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(socket.isAvailable(testing_support::patienceMilliseconds()));
  socket.receive(lent);
  EXPECT_EQ(lent.getLength(), 4u);
  EXPECT_EQ(memory, (std::array<uint8_t, 8>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(lent.getPort(), sender.getLocalPort());

  // Into no buffer at all: the datagram is consumed and the length is 0.
  ZenDatagramPacket none(0);
  sendTo(sender, kIPv4Loopback, socket.getLocalPort(), {9, 9});
  ASSERT_TRUE(socket.isAvailable(testing_support::patienceMilliseconds()));
  // Even without a buffer, the receive must fill in the sender and take the datagram off the
  // queue; the isAvailable check afterwards shows that it is gone.
  socket.receive(none);
  EXPECT_EQ(none.getLength(), 0u);
  EXPECT_EQ(none.getPort(), sender.getLocalPort());
  EXPECT_FALSE(socket.isAvailable(0));

  // An empty datagram is a datagram too.
  sendTo(sender, kIPv4Loopback, socket.getLocalPort(), {});
  // The helper's packet starts with port 1, so a matching port proves that a datagram of length 0
  // was really received.
  const ZenDatagramPacket empty = receiveFrom(socket);
  EXPECT_EQ(empty.getLength(), 0u);
  EXPECT_EQ(empty.getPort(), sender.getLocalPort());
}

TEST_F(ZenDatagramSocketTest, ReceiveSeveralTakesTheWaitingDatagramsInOneCall) {
  TestDatagramSocket first(0, false);
  TestDatagramSocket second(0, false);
  TestDatagramSocket socket(0, false);
  // Bounds the receiveSeveral calls below, which could otherwise block if a datagram went missing.
  socket.setTimeout(testing_support::patienceMilliseconds());
  sendTo(first, kIPv4Loopback, socket.getLocalPort(), {1, 2, 3});
  sendTo(second, kIPv4Loopback, socket.getLocalPort(), {});
  sendTo(first, kIPv4Loopback, socket.getLocalPort(), {4, 5, 6, 7, 8, 9});
  sendTo(second, kIPv4Loopback, socket.getLocalPort(), {10});

  // Three packets for four datagrams: each cut to its capacity, with its own sender; the fourth stays waiting.
  std::vector<std::unique_ptr<ZenDatagramPacket>> packets;
  for (uint32_t capacity : {1500u, 1500u, 4u}) packets.push_back(std::make_unique<ZenDatagramPacket>(capacity));
  std::vector<ZenDatagramPacket*> buffers;
  for (const auto& packet : packets) buffers.push_back(packet.get());
  ASSERT_TRUE(socket.isAvailable(testing_support::patienceMilliseconds()));
  // Fills the packets in arrival order and stops at the third, whose 4 bytes take the start of the
  // 6-byte datagram {4, 5, 6, 7, 8, 9}; the rest of it is lost, not passed to the next call.
  ASSERT_EQ(socket.receiveSeveral(buffers), 3u);
  EXPECT_EQ(bytesOf(*packets[0]), (Bytes{1, 2, 3}));
  EXPECT_EQ(packets[0]->getPort(), first.getLocalPort());
  EXPECT_EQ(packets[0]->getAddress().getIPv4(), kLoopbackIPv4);
  EXPECT_EQ(packets[1]->getLength(), 0u);
  EXPECT_EQ(packets[1]->getPort(), second.getLocalPort());
  EXPECT_EQ(bytesOf(*packets[2]), (Bytes{4, 5, 6, 7}));
  EXPECT_EQ(packets[2]->getPort(), first.getLocalPort());

  // One datagram waiting: one packet filled, without waiting for more.
  ASSERT_EQ(socket.receiveSeveral(buffers), 1u);
  EXPECT_EQ(bytesOf(*packets[0]), Bytes{10});
  EXPECT_EQ(packets[0]->getPort(), second.getLocalPort());

  // Connected, the datagrams come from the peer, reported as such.
  socket.connect(ZenInet(kLoopbackIPv4), first.getLocalPort());
  sendTo(first, kIPv4Loopback, socket.getLocalPort(), {11});
  sendTo(first, kIPv4Loopback, socket.getLocalPort(), {12});
  ASSERT_TRUE(socket.isAvailable(testing_support::patienceMilliseconds()));
  size_t received = socket.receiveSeveral(buffers);
  // The second datagram may not have been taken by the first call. The span then starts at packet
  // 1, so packet 0 keeps its byte while the next one is filled.
  if (received == 1) received += socket.receiveSeveral(std::span(buffers).subspan(1));
  ASSERT_EQ(received, 2u);
  EXPECT_EQ(bytesOf(*packets[0]), Bytes{11});
  EXPECT_EQ(bytesOf(*packets[1]), Bytes{12});
  EXPECT_EQ(packets[1]->getPort(), first.getLocalPort());

  // Nothing waiting: it fails once the time-out passes, as receive does.
  socket.setTimeout(50);
  EXPECT_THROW(socket.receiveSeveral(buffers), ZenSocketException);
  socket.close();
  EXPECT_EQ(thrownText([&] { socket.receiveSeveral(buffers); }), codeText(ZENECLOSED));
}

TEST_F(ZenDatagramSocketTest, ConnectedSocketTalksToItsPeerOnly) {
  TestDatagramSocket peer(0, false);
  TestDatagramSocket stranger(0, false);
  TestDatagramSocket socket(0, false);
  // Remembered before connecting, since the port must survive both connect and disconnect.
  const uint16_t ownPort = socket.getLocalPort();
  socket.connect(ZenInet(kLoopbackIPv4), peer.getLocalPort());

  // From the wildcard, the socket takes the addresses that route to the target and keeps its own port.
  EXPECT_EQ(socket.getLocalAddress().getIPv4List(), std::vector<uint32_t>{kLoopbackIPv4});
  EXPECT_EQ(socket.getLocalAddress().getIPv6List(), std::vector<ZenIPv6Address>{v6("::1")});
  EXPECT_EQ(socket.getLocalPort(), ownPort);
  EXPECT_TRUE(log.contains("Private IPv4 127.0.0.1, IPv6 ::1"));

  // The packet's own peer is ignored: the datagram goes to the connected peer, from the socket's own port.
  sendTo(socket, addresses({0x0A000001}, {}), 9, {1});
  const ZenDatagramPacket atPeer = receiveFrom(peer);
  EXPECT_EQ(bytesOf(atPeer), Bytes{1});
  EXPECT_EQ(atPeer.getPort(), ownPort);

  // A stranger's datagram never arrives; the peer's does, reported as from the connected peer.
  sendTo(stranger, kIPv4Loopback, ownPort, {3});
  // Sent after the stranger's, so without the filter the {3} would be received first and the
  // comparison below would fail.
  sendTo(peer, kIPv4Loopback, ownPort, {2});
  const ZenDatagramPacket fromPeer = receiveFrom(socket);
  EXPECT_EQ(bytesOf(fromPeer), Bytes{2});
  EXPECT_EQ(fromPeer.getPort(), peer.getLocalPort());
  EXPECT_EQ(fromPeer.getAddress().getIPv4(), kLoopbackIPv4);
  EXPECT_FALSE(socket.isAvailable(0));

  EXPECT_EQ(thrownText([&] { socket.connect(kIPv4Loopback, stranger.getLocalPort()); }), codeText(ZENECONNECTED));

  // Disconnected, the socket hears everyone again, still on its own port.
  socket.disconnect();
  EXPECT_EQ(thrownText([&] { socket.disconnect(); }), codeText(ZENENOTCONNECTED));
  ZenInet actual;
  uint16_t actualPort = 0;
  // Asks about the descriptor itself, because the object's stored port could still look right
  // after the system had dropped the binding.
  ZenSocketBase::readLocalAddress(socket.getDescriptor(), actual, actualPort);
  EXPECT_EQ(actualPort, ownPort);
  sendTo(stranger, kIPv4Loopback, ownPort, {5});
  const ZenDatagramPacket fromStranger = receiveFrom(socket);
  EXPECT_EQ(bytesOf(fromStranger), Bytes{5});
  EXPECT_EQ(fromStranger.getPort(), stranger.getLocalPort());

  // And may connect again, to another peer.
  socket.connect(kIPv4Loopback, stranger.getLocalPort());
  // No address and port 0 would be refused on an unconnected socket; here the packet's peer is
  // ignored.
  sendTo(socket, ZenInet(), 0, {6});
  EXPECT_EQ(bytesOf(receiveFrom(stranger)), Bytes{6});
}

TEST_F(ZenDatagramSocketTest, DualStackSocketConnectsToEitherFamily) {
  TestDatagramSocket ipv6Peer(0, true);
  TestDatagramSocket socket(0, true);
  const uint16_t ownPort = socket.getLocalPort();
  // The IPv6 probe decides: ::1, brought along by 127.0.0.1.
  socket.connect(ZenInet(kLoopbackIPv4), ipv6Peer.getLocalPort());
  EXPECT_EQ(socket.getLocalPort(), ownPort);
  sendTo(socket, ZenInet(), 0, {8});
  const ZenDatagramPacket received = receiveFrom(ipv6Peer);
  EXPECT_EQ(received.getAddress().getIPv6List(), std::vector<ZenIPv6Address>{v6("::1")});
  EXPECT_EQ(received.getPort(), ownPort);
}
