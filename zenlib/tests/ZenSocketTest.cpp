/*
 * Drives a client socket, its two streams and its choice of address family over real loopback
 * connections. The fixture supplies a listening server, a port that refuses and a builder that
 * brings a socket into a wanted state. One table runs the operations from states 0 to 7, and the
 * tests after it follow single paths through connecting, reading, writing, shutting down and
 * closing. Failures are compared as text, where an empty string means that nothing was thrown. The
 * result of the network compatibility check is static and outlives a socket, so the fixture clears
 * it before and after a test.
 */
#include "ZenSocket.h"

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "ZenServerSocket.h"
#include "ZenSocketErrorTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/time.h>

using namespace testing_support;

namespace {

// Marks the table cells in which the operation has to succeed. It is tested before a cell is
// turned into an error text, so it is not looked up as a code.
constexpr int NoError = 0;

// Data from one side of a connection, read on the other.
std::string transfer(ZenSocket& from, ZenSocket& to, const std::string& data) {
  // The whole text has to go out in a single write; a partial write is reported here and not
  // retried.
  EXPECT_EQ(from.getOutputStream()->write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  std::string received;
  // A stream read may return less than was sent, so pieces are gathered until the sent length is
  // reached. A count of zero or less ends the loop early, and the caller's comparison then fails
  // on the shorter text.
  while (received.size() < data.size()) {
    char buffer[256];
    const int count = to.getInputStream()->read(buffer, sizeof(buffer));
    if (count <= 0) break;
    received.append(buffer, static_cast<size_t>(count));
  }
  return received;
}

// Shared ground for the socket tests. The server and the refusing port are members, so they are
// made anew for a test and exist before SetUp runs.
class ZenSocketTest : public testing::Test {
 protected:
  // A check result left by an earlier test would decide the address family that open picks here,
  // so a test starts without one.
  void SetUp() override { ZenSocket::resetNetworkCompatibility(); }
  void TearDown() override {
    server.close();
    ZenSocket::resetNetworkCompatibility();
  }

  // A fresh socket in the state: reached by the socket's own operations where they lead there, set
  // directly for 2 (binding) and 5 (accepted with a pending TLS handshake), which no operation here leaves
  // a plain socket in.
  std::unique_ptr<TestSocket> socketInState(uint32_t state) {
    // The first argument defers the descriptor, which is what state None means; for the other
    // states the constructor makes one at once. The second argument asks for IPv4.
    auto socket = std::make_unique<TestSocket>(state == ZenSocketBase::StateNone, false);
    switch (state) {
      case ZenSocketBase::StateBinding:
        socket->forceState(state);
        break;
      case ZenSocketBase::StateBound:
      case ZenSocketBase::StateListening:
        // Port 0 lets the system choose a free one, so sockets built one after another do not
        // collide. Listening also starts from this real bind, which gives the descriptor an
        // address that getLocalAddress can report.
        socket->bind(ZenInet(kLoopbackIPv4), 0);
        if (state == ZenSocketBase::StateListening) socket->forceState(state);
        break;
      case ZenSocketBase::StateConnecting:
        socket->bind(ZenInet(kLoopbackIPv4), 0);
        // The refused attempt is what leaves the socket connecting. An empty text would mean that
        // the connection was made and that the state is not the wanted one.
        EXPECT_NE(thrownText([&] { socket->connect(loopback, refusing.port); }), "");
        break;
      case ZenSocketBase::StateConnected:
      case ZenSocketBase::StateClosed:
        // A closed socket is built by opening it first, so it has been through a real connection
        // and is not merely one without a descriptor.
        socket->open(loopback, server.getLocalPort());
        if (state == ZenSocketBase::StateClosed) socket->close();
        break;
      default:
        break;
    }
    // Confirms the starting point, including states None and Created, which come straight from the
    // constructor. Without it a table row could pass or fail from the wrong state.
    EXPECT_EQ(socket->getState(), state);
    return socket;
  }

  // Holds IPv4 alone. ZenInet(kLoopbackIPv4) would bring ::1 along, which would change the address
  // lists and error texts compared below.
  const ZenInet loopback = addresses({kLoopbackIPv4}, {});
  // Port 0 asks for a system-chosen port; tests read the real one with getLocalPort.
  TestServer server{0};
  LoopbackServer refusing{LoopbackServer::RefusingIPv4};
};

}  // namespace

TEST_F(ZenSocketTest, OperationsAreCheckedAgainstTheState) {
  LogCapture log;
  // One operation with its outcome for the eight states; the array index is the state number. In
  // the connect row, index 4 expects success and ends in state 6, while index 5 expects
  // ZENECONNECTED and stays in 5.
  struct Row {
    const char* operation;
    std::function<void(TestSocket&)> run;
    std::array<int, 8> expected;         // per state 0 to 7: NoError or the code thrown
    // Cells left out of an initializer are zero. They are not read, since a state that expects an
    // error is compared with itself instead: bind's {0, 3, 3} covers states 1 and 2, the two from
    // which it succeeds.
    std::array<uint32_t, 8> stateAfter;  // per state, where the operation succeeds
  };
  const uint16_t port = server.getLocalPort();
  const Row rows[] = {
      {"bind",
       [](TestSocket& s) { s.bind(ZenInet(kLoopbackIPv4), 0); },
       {EINVAL, NoError, NoError, ZENEBOUND, ZENEBOUND, ZENEBOUND, ZENEBOUND, ZENECLOSED},
       {0, 3, 3}},
      {"connect",
       [&](TestSocket& s) { s.connect(loopback, port); },
       {ZENENOTBOUND, ZENENOTBOUND, ZENENOTBOUND, NoError, NoError, ZENECONNECTED, ZENECONNECTED, ZENECLOSED},
       {0, 0, 0, 6, 6}},
      {"handshake",
       [](TestSocket& s) { EXPECT_EQ(s.handshake(), 1); },
       {ZENENOTBOUND, ZENENOTBOUND, ZENENOTBOUND, ZENENOTCONNECTED, NoError, ZENECONNECTED, ZENECONNECTED, ZENECLOSED},
       {0, 0, 0, 0, 6}},
      {"getLocalAddress",
       [](TestSocket& s) { EXPECT_TRUE(s.getLocalAddress().isValid()); },
       {EINVAL, ZENENOTBOUND, ZENENOTBOUND, NoError, NoError, NoError, NoError, ZENECLOSED},
       {0, 0, 0, 3, 4, 5, 6}},
      {"setReceiveBufferSize",
       [](TestSocket& s) { s.setReceiveBufferSize(65536); },
       {ZENECLOSED, NoError, NoError, NoError, NoError, NoError, NoError, ZENECLOSED},
       {0, 1, 2, 3, 4, 5, 6}},
      {"setSendBufferSize",
       [](TestSocket& s) { s.setSendBufferSize(65536); },
       {ZENECLOSED, NoError, NoError, NoError, NoError, NoError, NoError, ZENECLOSED},
       {0, 1, 2, 3, 4, 5, 6}},
      {"setTimeout",
       [](TestSocket& s) { s.setTimeout(2500); },
       {ZENECLOSED, NoError, NoError, NoError, NoError, NoError, NoError, ZENECLOSED},
       {0, 1, 2, 3, 4, 5, 6}},
      {"getInputStream",
       [](TestSocket& s) { EXPECT_NE(s.getInputStream(), nullptr); },
       {ZENECLOSED, ZENEINCLOSED, ZENEINCLOSED, ZENEINCLOSED, ZENEINCLOSED, ZENEINCLOSED, NoError, ZENECLOSED},
       {0, 0, 0, 0, 0, 0, 6}},
      {"shutdownInput",
       [](TestSocket& s) { s.shutdownInput(); },
       {ZENECLOSED, ZENEINCLOSED, ZENEINCLOSED, ZENEINCLOSED, ZENEINCLOSED, ZENEINCLOSED, NoError, ZENECLOSED},
       {0, 0, 0, 0, 0, 0, 6}},
      {"getOutputStream",
       [](TestSocket& s) { EXPECT_NE(s.getOutputStream(), nullptr); },
       {ZENECLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, NoError, ZENECLOSED},
       {0, 0, 0, 0, 0, 0, 6}},
      {"shutdownOutput",
       [](TestSocket& s) { s.shutdownOutput(); },
       {ZENECLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, ZENEOUTCLOSED, NoError, ZENECLOSED},
       {0, 0, 0, 0, 0, 0, 6}},
  };
  for (const Row& row : rows) {
    for (uint32_t state = 0; state < 8; ++state) {
      SCOPED_TRACE(std::string(row.operation) + " in state " + std::to_string(state));
      // A new socket for every cell, because a successful operation moves the state and would
      // spoil the next start.
      std::unique_ptr<TestSocket> socket = socketInState(state);
      // The lambdas may hold expectations of their own, such as handshake returning 1; these count
      // only if the call before them does not throw.
      const std::string thrown = thrownText([&] { row.run(*socket); });
      if (row.expected[state] == NoError) {
        EXPECT_EQ(thrown, "");
        EXPECT_EQ(socket->getState(), row.stateAfter[state]);
      } else {
        EXPECT_EQ(thrown, codeText(row.expected[state]));
        // A refused operation must leave the state as it was.
        EXPECT_EQ(socket->getState(), state);
      }
    }
  }
}

// Shutting both directions does not close the socket: it stays connected, but neither stream can
// be fetched and neither direction can be shut a second time. The error names the direction, where
// a closed socket would answer ZENECLOSED.
TEST_F(ZenSocketTest, ShutDirectionsAreRefusedWhileConnected) {
  auto socket = socketInState(ZenSocketBase::StateConnected);
  socket->shutdownInput();
  socket->shutdownOutput();
  EXPECT_TRUE(socket->isConnected());
  EXPECT_EQ(thrownText([&] { socket->getInputStream(); }), codeText(ZENEINCLOSED));
  EXPECT_EQ(thrownText([&] { socket->shutdownInput(); }), codeText(ZENEINCLOSED));
  EXPECT_EQ(thrownText([&] { socket->getOutputStream(); }), codeText(ZENEOUTCLOSED));
  EXPECT_EQ(thrownText([&] { socket->shutdownOutput(); }), codeText(ZENEOUTCLOSED));
}

TEST_F(ZenSocketTest, LifecycleOfAClientSocket) {
  LogCapture log;
  // Not deferred, so a descriptor exists before any bind or open.
  TestSocket socket(false, false);
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateCreated);
  EXPECT_GE(socket.getDescriptor(), 0);
  EXPECT_FALSE(socket.isClosed());
  EXPECT_TRUE(socket.isBlocking());

  // A specific address and port are kept as given; a system-chosen port is read back.
  socket.bind(ZenInet(kLoopbackIPv4), 0);
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateBound);
  EXPECT_EQ(socket.getLocalAddress().getIPv4(), kLoopbackIPv4);
  EXPECT_NE(socket.getLocalPort(), 0);
  // Kept to show further down that neither the refused nor the successful connect changes the
  // port.
  const uint16_t boundPort = socket.getLocalPort();

  // A refused connect leaves the socket connecting, from where connect may run again.
  EXPECT_EQ(thrownText([&] { socket.connect(loopback, refusing.port); }),
            "Unable to connect to 127.0.0.1:" + std::to_string(refusing.port));
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateConnecting);
  EXPECT_FALSE(socket.isConnected());
  // Runs on the same socket that was just refused, without a new bind.
  socket.connect(loopback, server.getLocalPort());
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateConnected);
  EXPECT_TRUE(socket.isConnected());
  EXPECT_FALSE(socket.isInputShutdown());
  EXPECT_FALSE(socket.isOutputShutdown());
  // A socket bound to a specific address keeps its address and port.
  EXPECT_EQ(socket.getLocalAddress().getIPv4List(), std::vector<uint32_t>{kLoopbackIPv4});
  EXPECT_EQ(socket.getLocalPort(), boundPort);

  socket.close();
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateClosed);
  EXPECT_EQ(socket.getDescriptor(), -1);
  EXPECT_TRUE(socket.isClosed());
  EXPECT_FALSE(socket.isConnected());
  EXPECT_TRUE(socket.isInputShutdown());
  EXPECT_TRUE(socket.isOutputShutdown());
  // Closing twice is allowed: the second call throws nothing and the state stays closed.
  socket.close();
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateClosed);
}

// Without a descriptor a socket counts as closed and bind fails with EINVAL. Open still works from
// there because it provides the descriptor itself, and the failed bind does not get in its way.
TEST_F(ZenSocketTest, DeferredSocketHasNoDescriptorUntilOpen) {
  TestSocket socket(true, false);
  EXPECT_EQ(socket.getDescriptor(), -1);
  EXPECT_TRUE(socket.isClosed());
  EXPECT_EQ(thrownText([&] { socket.bind(ZenInet(kLoopbackIPv4), 0); }), codeText(EINVAL));
  socket.open(loopback, server.getLocalPort());
  EXPECT_FALSE(socket.isClosed());
  EXPECT_TRUE(socket.isConnected());
}

TEST_F(ZenSocketTest, OpenFromTheWildcardTakesTheProbedAddressesAndKeepsItsOwnPort) {
  TestSocket socket(true, false);
  socket.open(ZenInet(kLoopbackIPv4), server.getLocalPort());
  // The probe saw 127.0.0.1 and, with nothing on ::1, the IPv6 list keeps the wildcard's twin.
  EXPECT_EQ(socket.getLocalAddress().getIPv4List(), std::vector<uint32_t>{kLoopbackIPv4});
  EXPECT_EQ(socket.getLocalAddress().getIPv6List(), std::vector<ZenIPv6Address>{v6("::")});

  // The port is the connection's own, as the server sees it, not that of the throw-away probe.
  ZenInet actual;
  uint16_t actualPort = 0;
  // Asks the system for the address behind the descriptor, which gives a value independent of the
  // port that the socket object has stored.
  ZenSocket::readLocalAddress(socket.getDescriptor(), actual, actualPort);
  EXPECT_EQ(socket.getLocalPort(), actualPort);
  // Accepting shows the connection from the other end: the peer address seen there must be the
  // loopback address too.
  std::unique_ptr<ZenSocket> accepted = acceptClient(server, socket);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(TestSocket::peerAddressOf(*accepted).getIPv4(), kLoopbackIPv4);
}

TEST_F(ZenSocketTest, OpenReleasesTheDescriptorTheConstructorMade) {
  TestSocket socket(false, false);
  // Counted after construction, so the constructor's descriptor is already included. Open must end
  // with the same number: one that kept the old descriptor beside the new one, or left its probe
  // open, would raise it.
  const size_t before = openDescriptorCount();
  socket.open(loopback, server.getLocalPort());
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_TRUE(socket.isConnected());
}

// Differs from a refused connect, which leaves the socket connecting and ready for another try: a
// refused open ends in the closed state and gives up its descriptor.
TEST_F(ZenSocketTest, FailedOpenLeavesTheSocketClosed) {
  LogCapture log;
  TestSocket socket(true, false);
  EXPECT_EQ(thrownText([&] { socket.open(loopback, refusing.port); }),
            "Unable to connect to 127.0.0.1:" + std::to_string(refusing.port));
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateClosed);
  EXPECT_EQ(socket.getDescriptor(), -1);
}

// Runs open with different check results, requested families and targets. With a check result,
// open may switch the socket to a family that works and that the target has; without one the
// requested family stands, and a target lacking it is refused.
TEST_F(ZenSocketTest, AddressFamilyFollowsTheAddressesAndTheCompatibilityCheck) {
  LogCapture log;
  LoopbackServer listener(LoopbackServer::ListeningDualStack);
  // Which check precedes open. None means that no check ran at all, while Nothing means that one
  // ran and found no usable family; the two lead to different refusals.
  enum class Check { None, IPv4Only, IPv6Only, Both, Nothing };
  const ZenInet both = ZenInet(kLoopbackIPv4);  // 127.0.0.1 brings ::1 along
  const ZenInet onlyIPv4 = addresses({kLoopbackIPv4}, {});
  const ZenInet onlyIPv6 = addresses({}, {v6("::1")});
  // One combination and its outcome. Where a refusal is expected, endsIPv6 equals askedIPv6, since
  // a refused open does not change the family.
  struct Case {
    const char* label;
    Check check;
    bool askedIPv6;  // family the socket is made with
    ZenInet target;
    bool endsIPv6;        // family once open
    const char* refusal;  // what open throws instead
  };
  const Case cases[] = {
      {"only IPv4 works: an IPv6 socket towards IPv4 and IPv6 becomes IPv4", Check::IPv4Only, true, both, false,
       nullptr},
      {"only IPv6 works: an IPv4 socket towards IPv6 only becomes IPv6", Check::IPv6Only, false, onlyIPv6, true,
       nullptr},
      {"only IPv6 works: an IPv4 socket towards both becomes IPv6", Check::IPv6Only, false, both, true, nullptr},
      {"both work: an IPv4 socket towards both stays IPv4", Check::Both, false, both, false, nullptr},
      {"both work: an IPv6 socket towards both stays IPv6", Check::Both, true, both, true, nullptr},
      {"both work: an IPv4 socket towards IPv6 only becomes IPv6", Check::Both, false, onlyIPv6, true, nullptr},
      {"both work: an IPv6 socket towards IPv4 only becomes IPv4", Check::Both, true, onlyIPv4, false, nullptr},
      {"no check: IPv4 socket, IPv4 target", Check::None, false, onlyIPv4, false, nullptr},
      {"no check: IPv6 socket, IPv6 target", Check::None, true, onlyIPv6, true, nullptr},
      {"no check: IPv4 socket, IPv6 only target", Check::None, false, onlyIPv6, false, "IPv4 is invalid"},
      {"no check: IPv6 socket, IPv4 only target", Check::None, true, onlyIPv4, true, "IPv6 is invalid"},
      {"no check: target without addresses", Check::None, false, ZenInet(), false, "Both IPv4 and IPv6 are invalid"},
      {"the check found nothing", Check::Nothing, false, both, false, "Neither IPv4 nor IPv6 are supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs its own check result, and the fixture clears it only around the whole test.
    ZenSocket::resetNetworkCompatibility();
    switch (c.check) {
      case Check::None:
        break;
      case Check::IPv4Only:
        ZenSocket::checkNetworkCompatibility(onlyIPv4, listener.port);
        // The listener answers on both families, so the address list passed in decides what the
        // check can find: IPv4 addresses alone make IPv6 look unavailable.
        break;
      case Check::IPv6Only:
        ZenSocket::checkNetworkCompatibility(onlyIPv6, listener.port);
        break;
      case Check::Both:
        ZenSocket::checkNetworkCompatibility(both, listener.port);
        break;
      case Check::Nothing:
        // An empty address list gives the check nothing to reach, which stands for a machine where
        // neither family works.
        ZenSocket::checkNetworkCompatibility(ZenInet(), listener.port);
        break;
    }
    // Deferred, so the descriptor is made by open, after the family is settled.
    TestSocket socket(true, c.askedIPv6);
    const std::string thrown = thrownText([&] { socket.open(c.target, listener.port); });
    // A null refusal stands for success and is compared as the empty text.
    EXPECT_EQ(thrown, c.refusal ? c.refusal : "");
    EXPECT_EQ(socket.isIPv6(), c.endsIPv6);
    EXPECT_EQ(socket.isConnected(), c.refusal == nullptr);
  }
}

TEST_F(ZenSocketTest, ConnectWithoutAnAddressOfTheSocketsFamilyNamesNoAddress) {
  LogCapture log;
  LoopbackServer listener(LoopbackServer::ListeningDualStack);
  // Without open, nothing switches the bound IPv4 socket to IPv6.
  TestSocket socket(false, false);
  // Bound to the IPv4 wildcard, so the target's single IPv6 address is of no use to this socket.
  socket.bind(ZenInet(0u), 0);
  // The message lists the addresses that were tried; with none of the right family, nothing stands
  // before the colon.
  EXPECT_EQ(thrownText([&] { socket.connect(addresses({}, {v6("::1")}), listener.port); }),
            "Unable to connect to :" + std::to_string(listener.port));
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateConnecting);
}

// Connect has to return with an error even when the far side neither accepts nor refuses. The
// listener is built from plain system calls so that its accept queue can be filled and left alone.
TEST_F(ZenSocketTest, ConnectGivesUpOnAnAddressThatDoesNotAnswer) {
  LogCapture log;
  // A listener whose backlog of one is taken: the kernel drops further connection requests unanswered.
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_storage address;
  const socklen_t length = static_cast<socklen_t>(ZenInet(kLoopbackIPv4).toSockAddress(address, 0, false));
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), length), 0);
  // On Linux a backlog of 0 still lets one finished connection wait, and the filler takes that
  // place.
  ASSERT_EQ(::listen(full, 0), 0);
  ZenInet bound;
  uint16_t port = 0;
  ZenSocket::readLocalAddress(full, bound, port);
  // The bind asked for port 0, so the address is written again with the port read back from the
  // system before the filler uses it.
  ZenInet(kLoopbackIPv4).toSockAddress(address, port, false);
  const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), length), 0);
  pollfd queued{full, POLLIN, 0};
  ASSERT_EQ(::poll(&queued, 1, 10000), 1);  // the filler waits in the accept queue

  TestSocket socket(false, false);
  socket.bind(ZenInet(kLoopbackIPv4), 0);
  // The text is the same as for a refused connection, so a caller cannot tell the two apart by it.
  EXPECT_EQ(thrownText([&] { socket.connect(loopback, port); }),
            "Unable to connect to 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(socket.getState(), ZenSocketBase::StateConnecting);
  ::close(filler);
  ::close(full);
}

TEST_F(ZenSocketTest, DataFlowsBothWays) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  EXPECT_EQ(transfer(*pair.client, *pair.accepted, "hello server"), "hello server");
  EXPECT_EQ(transfer(*pair.accepted, *pair.client, "hello client"), "hello client");
  // The streams are made once.
  EXPECT_EQ(pair.client->getInputStream(), pair.client->getInputStream());
  // Both calls must return the same pointer, so a caller may fetch the stream again instead of
  // keeping it.
  EXPECT_EQ(pair.client->getOutputStream(), pair.client->getOutputStream());
  pair.client->getOutputStream()->flush();
}

TEST_F(ZenSocketTest, ReadAfterThePeerClosedClosesTheSocket) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  // Both streams are fetched while the socket is connected; after the close it would refuse to
  // hand them out.
  ZenInputStream* input = pair.client->getInputStream();
  ZenOutputStream* output = pair.client->getOutputStream();
  pair.accepted->close();

  char buffer[16];
  // The first read after the peer's close throws ZENECLOSED and closes the socket as a side
  // effect. The same call made again further down answers ZENEINCLOSED, because by then the stream
  // itself is shut.
  EXPECT_EQ(thrownText([&] { input->read(buffer, sizeof(buffer)); }), codeText(ZENECLOSED));
  EXPECT_TRUE(pair.client->isClosed());
  EXPECT_FALSE(pair.client->isConnected());
  EXPECT_EQ(pair.client->getDescriptor(), -1);
  // The streams held by the caller stay valid and refuse; the socket refuses new ones as closed.
  EXPECT_EQ(thrownText([&] { input->read(buffer, sizeof(buffer)); }), codeText(ZENEINCLOSED));
  EXPECT_EQ(thrownText([&] { input->available(); }), codeText(ZENEINCLOSED));
  EXPECT_EQ(thrownText([&] { output->write("x", 1); }), codeText(ZENEOUTCLOSED));
  EXPECT_EQ(thrownText([&] { pair.client->getInputStream(); }), codeText(ZENECLOSED));
  EXPECT_EQ(thrownText([&] { pair.client->getOutputStream(); }), codeText(ZENECLOSED));
}

TEST_F(ZenSocketTest, AvailableCountsPendingBytesWithoutBlocking) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  ZenInputStream* input = pair.client->getInputStream();
  EXPECT_EQ(input->available(), 0);
  EXPECT_FALSE(input->waitReadable(0, 20));

  pair.accepted->getOutputStream()->write("12345", 5);
  // The bytes may reach the client a moment after write has returned, so the count is polled until
  // all five are there.
  EXPECT_TRUE(testing_support::waitUntil([&] { return input->available() == 5; }));
  EXPECT_TRUE(input->waitReadable(0, 0));
  char buffer[8];
  // Reading 3 of the 5 bytes leaves 2. The next read offers room for 8 and returns those 2 without
  // waiting for more.
  EXPECT_EQ(input->read(buffer, 3), 3);
  EXPECT_EQ(input->available(), 2);
  EXPECT_EQ(input->read(buffer, sizeof(buffer)), 2);
  EXPECT_EQ(input->available(), 0);
}

TEST_F(ZenSocketTest, ShutdownOfTheInputKeepsTheOutputWorking) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  ZenInputStream* input = pair.client->getInputStream();
  // Closing the stream shuts just this direction of the socket; the descriptor and the output stay
  // in use.
  input->close();
  EXPECT_TRUE(pair.client->isInputShutdown());
  EXPECT_FALSE(pair.client->isOutputShutdown());
  EXPECT_TRUE(pair.client->isConnected());
  EXPECT_EQ(thrownText([&] { pair.client->getInputStream(); }), codeText(ZENEINCLOSED));
  // The null buffer shows that the refusal comes before the buffer is touched.
  EXPECT_EQ(thrownText([&] { input->read(nullptr, 1); }), codeText(ZENEINCLOSED));
  EXPECT_EQ(thrownText([&] { input->close(); }), codeText(ZENEINCLOSED));
  EXPECT_EQ(transfer(*pair.client, *pair.accepted, "still writing"), "still writing");
}

TEST_F(ZenSocketTest, ShutdownOfTheOutputEndsThePeersInputAndKeepsOurs) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  ZenOutputStream* output = pair.client->getOutputStream();
  // The peer sees this as the end of its input, while its own output still reaches us.
  output->close();
  EXPECT_TRUE(pair.client->isOutputShutdown());
  EXPECT_FALSE(pair.client->isInputShutdown());
  EXPECT_EQ(thrownText([&] { output->write("x", 1); }), codeText(ZENEOUTCLOSED));
  EXPECT_EQ(thrownText([&] { output->waitWritable(0, 0); }), codeText(ZENEOUTCLOSED));
  EXPECT_EQ(thrownText([&] { pair.client->getOutputStream(); }), codeText(ZENEOUTCLOSED));

  // Has to come before the peer reads the end, since that read closes the peer's socket and no
  // reply could be sent afterwards.
  EXPECT_EQ(transfer(*pair.accepted, *pair.client, "reply"), "reply");
  // The peer reads the end of our output.
  char buffer[4];
  EXPECT_EQ(thrownText([&] { pair.accepted->getInputStream()->read(buffer, sizeof(buffer)); }), codeText(ZENECLOSED));
  EXPECT_TRUE(pair.accepted->isClosed());
}

TEST_F(ZenSocketTest, WritesAfterThePeerIsGoneRaiseTheErrorWithoutSignal) {
  // The default action of SIGPIPE ends the process: the test only survives if no write raises it.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  // One way for the peer to go, with the error a write then meets. ECONNRESET closes our socket,
  // while EPIPE leaves it open.
  struct Case {
    const char* label;
    bool reset;       // the peer aborts the connection, else it closes in order
    int errorNumber;  // what the write fails with
    bool closes;      // the error closes our socket
  };
  const Case cases[] = {
      {"peer reset", true, ECONNRESET, true},
      {"peer closed, then reset our data", false, EPIPE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectedPair pair;
    ASSERT_NE(pair.accepted, nullptr);
    ZenOutputStream* output = pair.client->getOutputStream();
    if (c.reset) {
      // Lingering switched on with a time of zero makes close abort the connection with a reset
      // instead of ending it in order.
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(pair.accepted->getDescriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    }
    pair.accepted->close();
    // Both a reset and an orderly end make the input readable, so this waits until the peer's
    // departure has arrived before anything is written.
    ASSERT_TRUE(pair.client->getInputStream()->waitReadable(10, 0));

    std::string thrown;
    // After an orderly close the first write can still succeed, because the peer's reset comes
    // only in answer to that data. Writing is therefore repeated until one attempt fails, and that
    // text is kept.
    EXPECT_TRUE(testing_support::waitUntil([&] {
      thrown = thrownText([&] { output->write("data", 4); });
      return !thrown.empty();
    }));
    EXPECT_EQ(thrown, codeText(c.errorNumber));
    EXPECT_EQ(pair.client->isClosed(), c.closes);
  }
  std::signal(SIGPIPE, previous);
}

TEST_F(ZenSocketTest, NonBlockingSocketReadsNothingWhenNoDataWaits) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  pair.client->makeNonBlocking();
  EXPECT_FALSE(pair.client->isBlocking());
  char buffer[8];
  // Zero means that no data waits at the moment. It is not the end of the connection, which a read
  // reports by throwing ZENECLOSED.
  EXPECT_EQ(pair.client->getInputStream()->read(buffer, sizeof(buffer)), 0);
  EXPECT_TRUE(pair.client->isConnected());
  EXPECT_EQ(transfer(*pair.accepted, *pair.client, "late"), "late");
}

TEST_F(ZenSocketTest, SetBlockingChangesTheFieldAndTheDescriptorTogether) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  // Reads the flag from the system, so that the descriptor is checked apart from the socket's own
  // field.
  const auto descriptorBlocks = [&] { return (::fcntl(pair.client->getDescriptor(), F_GETFL) & O_NONBLOCK) == 0; };
  pair.client->setBlocking(false);
  EXPECT_FALSE(pair.client->isBlocking());
  EXPECT_FALSE(descriptorBlocks());
  char buffer[8];
  EXPECT_EQ(pair.client->getInputStream()->read(buffer, sizeof(buffer)), 0);
  pair.client->setBlocking(true);
  EXPECT_TRUE(pair.client->isBlocking());
  EXPECT_TRUE(descriptorBlocks());
  EXPECT_EQ(transfer(*pair.accepted, *pair.client, "again"), "again");

  TestSocket deferred(true, false);
  // There is no descriptor to change yet, so the call fails, and the field must keep its old value
  // to stay in step.
  EXPECT_EQ(thrownText([&] { deferred.setBlocking(false); }), codeText(EINVAL));
  EXPECT_TRUE(deferred.isBlocking());
}

TEST_F(ZenSocketTest, SizesOfZeroOrLessMoveNoData) {
  ConnectedPair pair;
  ASSERT_NE(pair.accepted, nullptr);
  char buffer[4] = {};
  for (int size : {0, -1, -65536}) {
    EXPECT_EQ(pair.client->getOutputStream()->write(buffer, size), 0) << size;
    // The socket is blocking and nothing waits to be read, so a read that went on to ask for data
    // could hang here; it has to return 0 straight away.
    EXPECT_EQ(pair.client->getInputStream()->read(buffer, size), 0) << size;
  }
  EXPECT_TRUE(pair.client->isConnected());
  EXPECT_EQ(pair.accepted->getInputStream()->available(), 0);
}

TEST_F(ZenSocketTest, TimeoutIsSplitIntoSecondsAndMicroseconds) {
  TestSocket socket(false, false);
  struct Case {
    int milliseconds;
    time_t seconds;
    suseconds_t microseconds;
  };
  // Multiples of 20 ms, which the kernel keeps exactly whatever its tick.
  const Case cases[] = {{2500, 2, 500000}, {1020, 1, 20000}, {40, 0, 40000}, {1000, 1, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    socket.setTimeout(c.milliseconds);
    // One setTimeout call must reach both the receiving and the sending side.
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
      timeval value{};
      socklen_t length = sizeof(value);
      ASSERT_EQ(::getsockopt(socket.getDescriptor(), SOL_SOCKET, option, &value, &length), 0);
      EXPECT_EQ(value.tv_sec, c.seconds) << c.milliseconds;
      EXPECT_EQ(value.tv_usec, c.microseconds) << c.milliseconds;
    }
  }
  // A negative timeout is rejected while the receive option is being set. The 26 characters
  // compared are the fixed first line with its line break; what follows is left out.
  EXPECT_EQ(thrownText([&] { socket.setTimeout(-1); }).substr(0, 26), "Unable to set SO_RCVTIMEO\n");
}

// Descriptors from 1024 upwards do not fit the fixed set that select uses, so the waits must work
// without that limit. The test covers waiting for a client, for input and for output.
TEST_F(ZenSocketTest, WaitsWorkOnDescriptorsAbove1023) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1100) GTEST_SKIP() << "needs more than 1100 descriptors";
  // Holds the low numbers for the rest of the test, so that the sockets made after it receive
  // numbers of 1024 or more.
  DescriptorsBelow1024Taken lowDescriptors;
  ASSERT_TRUE(lowDescriptors.taken());
  {
    TestServer highServer(0);
    EXPECT_GE(highServer.getDescriptor(), 1024);
    // Tried before any client exists, so the wait has to run out and return false; the same call
    // returns true once the client has connected.
    EXPECT_FALSE(highServer.waitForClient(0, 10));
    TestSocket client(true, false);
    client.open(loopback, highServer.getLocalPort());
    EXPECT_GE(client.getDescriptor(), 1024);
    EXPECT_TRUE(highServer.waitForClient(10, 0));
    std::unique_ptr<ZenSocket> accepted = acceptClient(highServer, client);
    ASSERT_NE(accepted, nullptr);
    EXPECT_FALSE(client.getInputStream()->waitReadable(0, 10));
    EXPECT_EQ(client.getInputStream()->available(), 0);
    EXPECT_TRUE(client.getOutputStream()->waitWritable(1, 0));
    EXPECT_EQ(transfer(*accepted, client, "high"), "high");
    highServer.close();
  }
}
