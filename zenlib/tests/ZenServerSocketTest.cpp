/*
 * Exercises a listening socket over loopback, from construction on a port the system picks,
 * through waiting and accepting, to closing and destruction. Clients and listener share one
 * thread, so a client is opened first and accepted afterwards. The state rules are driven by a
 * table that puts a fresh server into each state from 0 to 7, runs one operation and compares both
 * the error text and the resulting state. Listeners are closed explicitly, because destroying an
 * open one logs a warning, which the last test relies on.
 */
#include "ZenServerSocket.h"

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "ZenSocketErrorTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>

#include <fcntl.h>

using namespace testing_support;

namespace {

// Table cells mix these two markers with real error codes, so the checking loop must test for the
// markers before it turns a cell into text.
constexpr int NothingThrown = 0;
constexpr int BindFails = -1;  // the bind without descriptor fails in the system

}  // namespace

TEST(ZenServerSocket, ConstructionListensOnTheWildcardAndAChosenPort) {
  TestServer server(0);
  EXPECT_EQ(server.getState(), ZenSocketBase::StateListening);
  EXPECT_NE(server.getLocalPort(), 0);
  EXPECT_EQ(server.getLocalAddress().getIPv4(), 0u);
  EXPECT_TRUE(server.isBlocking());
  server.close();
  EXPECT_EQ(server.getState(), ZenSocketBase::StateClosed);
  EXPECT_EQ(server.getDescriptor(), -1);
  // A repeated close must neither throw nor move the state.
  server.close();
  EXPECT_EQ(server.getState(), ZenSocketBase::StateClosed);
}

TEST(ZenServerSocket, PortInUseFailsTheConstructionWithoutLeavingADescriptor) {
  TestServer first(0);
  const std::string port = std::to_string(first.getLocalPort());
  EXPECT_EQ(thrownText([&] { ZenServerSocket second(first.getLocalPort()); }),
            "Unable to bind to 0.0.0.0:" + port + "\n" + codeText(EADDRINUSE));
  first.close();
}

TEST(ZenServerSocket, OperationsAreCheckedAgainstTheState) {
  LogCapture log;
  // The address and port are those the listen row passes in, and EBADF is what bind reports for a
  // descriptor that is not open.
  const std::string bindFailure = "Unable to bind to 127.0.0.1:0\n" + codeText(EBADF);
  struct Row {
    const char* operation;
    std::function<void(TestServer&)> run;
    std::array<int, 8> expected;  // per state 0 to 7: NothingThrown, BindFails or the code thrown
    std::array<uint32_t, 8> stateAfter;
  };
  // Columns are indexed by state. For listen, column 1 expects no error and a move to state 5,
  // while column 3 expects ZENEBOUND with the state still 3.
  const Row rows[] = {
      {"listen",
       [](TestServer& s) { s.listen(ZenInet(kLoopbackIPv4), 0, 5); },
       {BindFails, NothingThrown, NothingThrown, ZENEBOUND, ZENEBOUND, ZENEBOUND, ZENEBOUND, BindFails},
       {0, 5, 5, 3, 4, 5, 6, 7}},
      {"waitForClient",
       [](TestServer& s) { EXPECT_FALSE(s.waitForClient(0, 0)); },
       {ZENECLOSED, ZENENOTBOUND, ZENENOTBOUND, NothingThrown, NothingThrown, NothingThrown, NothingThrown, ZENECLOSED},
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"close",
       [](TestServer& s) { s.close(); },
       {NothingThrown, NothingThrown, NothingThrown, NothingThrown, NothingThrown, NothingThrown, NothingThrown, NothingThrown},
       {0, 7, 7, 7, 7, 7, 7, 7}},
  };
  for (const Row& row : rows) {
    for (uint32_t state = 0; state < 8; ++state) {
      SCOPED_TRACE(std::string(row.operation) + " in state " + std::to_string(state));
      TestServer server(0);
      if (state == ZenSocketBase::StateClosed) {
        server.close();
      } else if (state == ZenSocketBase::StateNone) {
        // Closing first gives up the descriptor, so that listen in this state really reaches bind
        // without one; only then is the state relabelled.
        server.close();
        server.forceState(state);
      } else if (state < ZenSocketBase::StateBound) {
        // The constructor's descriptor is already bound and could not be bound again, so
        // relabelling it would make the listen row fail.
        server.recreate(state);
      } else {
        // Only the label changes here: the descriptor underneath is still listening, so
        // waitForClient can poll it and find nobody.
        server.forceState(state);
      }
      const std::string thrown = thrownText([&] { row.run(server); });
      if (row.expected[state] == NothingThrown) {
        EXPECT_EQ(thrown, "");
      } else if (row.expected[state] == BindFails) {
        EXPECT_EQ(thrown, bindFailure);
      } else {
        EXPECT_EQ(thrown, codeText(row.expected[state]));
      }
      // A refused operation, and a listen without descriptor, leave the state alone.
      EXPECT_EQ(server.getState(), row.stateAfter[state]);
      server.close();
    }
  }
}

TEST(ZenServerSocket, AcceptWaitsForClientsWithATimeOut) {
  TestServer server(0);
  EXPECT_FALSE(server.waitForClient(0, 0));
  EXPECT_FALSE(server.waitForClient(0, 50));

  TestSocket client(true, false);
  // The system completes the connection into the listen queue, so this returns although nothing
  // has called accept yet.
  client.open(addresses({kLoopbackIPv4}, {}), server.getLocalPort());
  EXPECT_TRUE(server.waitForClient(10, 0));
  std::unique_ptr<ZenSocket> accepted = acceptClient(server, client);
  ASSERT_NE(accepted, nullptr);
  EXPECT_TRUE(accepted->isConnected());
  EXPECT_TRUE(accepted->isBlocking());
  EXPECT_EQ(TestSocket::peerAddressOf(*accepted).getIPv4(), kLoopbackIPv4);
  // Matching the peer port to the client's own port proves that the accepted connection is this
  // client's.
  EXPECT_EQ(TestSocket::peerPortOf(*accepted), client.getLocalPort());
  // The first connection taught the wildcard listener its specific address, which the accepted socket shares.
  EXPECT_EQ(server.getLocalAddress().getIPv4(), kLoopbackIPv4);
  EXPECT_EQ(accepted->getLocalAddress().getIPv4(), kLoopbackIPv4);
  // Accepting took the only queued connection, so the listener has nothing to report again.
  EXPECT_FALSE(server.waitForClient(0, 0));
  server.close();
}

TEST(ZenServerSocket, NonBlockingListenerHandsOutNonBlockingConnections) {
  TestServer server(0);
  server.makeNonBlocking();
  TestSocket client(true, false);
  client.open(addresses({kLoopbackIPv4}, {}), server.getLocalPort());
  ASSERT_TRUE(server.waitForClient(10, 0));
  std::unique_ptr<ZenSocket> accepted = acceptClient(server, client);
  ASSERT_NE(accepted, nullptr);
  // On Linux, accept does not pass O_NONBLOCK on from the listener, so the flag and the descriptor
  // are checked separately.
  EXPECT_FALSE(accepted->isBlocking());
  // The descriptor agrees with the flag: a read with nothing waiting returns at once.
  ASSERT_NE(::fcntl(accepted->getDescriptor(), F_GETFL) & O_NONBLOCK, 0);
  char byte = 0;
  // The client is still open and has sent nothing, so 0 means no data yet, not an end of stream.
  EXPECT_EQ(accepted->getInputStream()->read(&byte, 1), 0);
  server.close();
}

TEST(ZenServerSocket, DestroyingAnOpenListenerClosesItAndSaysSo) {
  LogCapture log;
  int descriptor = -1;
  {
    ZenServerSocket server(0);
    // Kept outside the block because the number is needed after the server is gone.
    descriptor = server.getDescriptor();
    ASSERT_GE(descriptor, 0);
  }
  EXPECT_TRUE(log.contains("Socket not closed in ~ZenServerSocket(). Please call close() before to avoid problems"));
  // Cleared so that the EBADF below can only come from the fcntl call, which fails because the
  // destructor released the descriptor.
  errno = 0;
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  // A second capture is needed because the first already holds the warning.
  LogCapture quiet;
  {
    ZenServerSocket server(0);
    server.close();
  }
  EXPECT_TRUE(quiet.lines().empty());
}
