#include "ZenSSLSocket.h"

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "StallingTlsHost.h"
#include "TestSupport.h"
#include "TlsServer.h"
#include "TlsSocketTestSupport.h"
#include "TlsTestSupport.h"
#include "UnacceptingListener.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>

using namespace testing_support;

namespace {

constexpr const char* kContextNotInitialised = "SSL error : context not initialised";

// A server certificate from the test root that names another host only.
const TestCredentialFiles& elsewhereFiles() {
  static const TestCredentialFiles files =
      TestPki::makeLeaf(ca(), "elsewhere", {"elsewhere.test"}).writeTo(credentialFolder().path(), "elsewhere");
  return files;
}

// What a reader got until the peer ended the connection.
struct StreamEnd {
  std::string received;
  std::string thrown;
  bool tlsFailure = false;  // the end was thrown as a ZenSSLSocketException
};

StreamEnd readToEnd(ZenInputStream& input) {
  StreamEnd end;
  try {
    for (;;) {
      char buffer[256];
      const int count = input.read(buffer, sizeof(buffer));
      end.received.append(buffer, static_cast<size_t>(count));
    }
  } catch (const ZenSSLSocketException& error) {
    end.thrown = error.what();
    end.tlsFailure = true;
  } catch (const ZenSocketException& error) {
    end.thrown = error.what();
  }
  return end;
}

// Reads until the peer ends the connection, and so keeps it open as long as the client does.
void drain(ZenSocket& socket) { readToEnd(*socket.getInputStream()); }

class ZenSSLSocketTest : public testing::Test {
 protected:
  LogCapture log;
  ContextHolder serverContext = makeServer(ZEN_PROTOCOL_TLS);
  ContextHolder clientContext = makeClient(ZEN_PROTOCOL_TLS, caFile());
};

}  // namespace

TEST_F(ZenSSLSocketTest, EchoesOneMegabyteThroughTheServer) {
  std::string serverEnd;
  TlsServer server(serverContext.get(), [&](ZenSocket& socket) {
    serverEnd = thrownText([&] {
      char buffer[16384];
      for (;;) {
        const int count = socket.getInputStream()->read(buffer, sizeof(buffer));
        writeAll(socket, buffer, static_cast<size_t>(count));
      }
    });
  });

  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  constexpr size_t kChunk = 64 * 1024;
  std::string echoed;
  {
    ZenSSLSocket client(loopbackV4(), server.port(), clientContext.get(), false);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(SocketFields::stateOf(client), ZenSocketBase::StateConnected);
    for (size_t offset = 0; offset < data.size(); offset += kChunk) {
      writeAll(client, data.data() + offset, kChunk);
      echoed += readExactly(client, kChunk);
    }
    client.close();
  }
  EXPECT_EQ(echoed.size(), data.size());
  EXPECT_TRUE(echoed == data);
  server.join();
  // The client's close notification ended the server's reading as an orderly close.
  EXPECT_EQ(serverEnd, codeText(ZENECLOSED));
}

TEST_F(ZenSSLSocketTest, EndOfTheServersStreamClosesTheClientAtItsNextRead) {
  struct Case {
    const char* label;
    std::function<void(ZenSocket&)> end;
    bool orderly;  // the close notification, else a TCP close without it
  };
  const Case cases[] = {
      {"close notification", [](ZenSocket& socket) { socket.close(); }, true},
      {"connection cut", [](ZenSocket& socket) { ::shutdown(socket.getDescriptor(), SHUT_RDWR); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TlsServer server(serverContext.get(), [&](ZenSocket& socket) {
      writeAll(socket, "bye");
      c.end(socket);
    });
    ZenSSLSocket client(loopbackV4(), server.port(), clientContext.get(), false);
    ZenInputStream* input = client.getInputStream();
    const StreamEnd end = readToEnd(*input);
    EXPECT_EQ(end.received, "bye");
    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(end.tlsFailure, !c.orderly);
    if (c.orderly) {
      EXPECT_EQ(end.thrown, codeText(ZENECLOSED));
      // Closed in full: the descriptor and the context reference are given back.
      EXPECT_EQ(client.getDescriptor(), -1);
      EXPECT_EQ(SocketFields::contextOf(client), nullptr);
      EXPECT_EQ(clientContext->getRefCount(), 1);
    } else {
      // A cut without notification could be a truncation: a TLS failure, not an end of stream.
      EXPECT_TRUE(contains(end.thrown, "unexpected eof while reading")) << end.thrown;
      // Marked closed, its resources kept until the owner closes it.
      EXPECT_GE(client.getDescriptor(), 0);
      EXPECT_EQ(clientContext->getRefCount(), 2);
    }
    // The stream outlives the close and refuses; the socket refuses new streams.
    EXPECT_EQ(thrownText([&] { input->read(nullptr, 1); }), codeText(ZENEINCLOSED));
    EXPECT_EQ(thrownText([&] { client.getInputStream(); }), codeText(ZENECLOSED));
    EXPECT_EQ(thrownText([&] { client.getOutputStream(); }), codeText(ZENECLOSED));
    client.close();
    EXPECT_EQ(clientContext->getRefCount(), 1);
    server.join();
    EXPECT_EQ(server.sessionError(), "");
  }
}

TEST_F(ZenSSLSocketTest, SessionTicketsAloneReadAsNoDataYet) {
  std::promise<void> ticketsRead;
  std::future<void> ticketsReadSeen = ticketsRead.get_future();
  TlsServer server(serverContext.get(), [&](ZenSocket& socket) {
    // TLS 1.3 servers send their session tickets right after the handshake; data follows only once the
    // client has read them (or after a bound, so that a failing client cannot hold the test).
    ticketsReadSeen.wait_for(testing_support::patience());
    writeAll(socket, "data");
    drain(socket);
  });

  ZenSSLSocket client(loopbackV4(), server.port(), clientContext.get(), false);
  SSL* ssl = SocketFields::sslOf(client);
  ASSERT_EQ(SSL_version(ssl), TLS1_3_VERSION);
  ZenInputStream* input = client.getInputStream();
  ASSERT_TRUE(input->waitReadable(10, 0));
  char buffer[64];
  // The blocking socket neither waits for data nor takes the tickets for an end of stream.
  while (input->waitReadable(0, 0)) EXPECT_EQ(input->read(buffer, sizeof(buffer)), 0);
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(SSL_SESSION_is_resumable(SSL_get_session(ssl)), 1);
  ticketsRead.set_value();

  EXPECT_EQ(readExactly(client, 4), "data");
  EXPECT_TRUE(client.isConnected());
}

TEST_F(ZenSSLSocketTest, ServerMustChainToTheRootAndNameTheHostItWasReachedBy) {
  ContextHolder otherRootClient = makeClient(ZEN_PROTOCOL_TLS, otherCaFile());
  ContextHolder elsewhereServer = makeContext(ZEN_PROTOCOL_TLS);
  elsewhereServer->useCertificateFiles(elsewhereFiles().certificate.string(), elsewhereFiles().key.string());
  struct Case {
    const char* label;
    ZenSSLContext* client;
    ZenSSLContext* server;
    ZenInet target;
    bool succeeds;
    const char* serverName;  // the SNI the server saw; null for none
  };
  const Case cases[] = {
      {"name", clientContext.get(), serverContext.get(), ZenInet(std::string("localhost")), true, "localhost"},
      {"address literal", clientContext.get(), serverContext.get(), ZenInet(std::string("127.0.0.1")), true, nullptr},
      {"bare address", clientContext.get(), serverContext.get(), loopbackV4(), true, nullptr},
      {"unknown root", otherRootClient.get(), serverContext.get(), loopbackV4(), false, nullptr},
      {"other name", clientContext.get(), elsewhereServer.get(), ZenInet(std::string("localhost")), false, nullptr},
      {"other address", clientContext.get(), elsewhereServer.get(), loopbackV4(), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string serverName = "(no session)";
    TlsServer server(c.server, [&](ZenSocket& socket) {
      const char* name = SSL_get_servername(SocketFields::sslOf(socket), TLSEXT_NAMETYPE_host_name);
      serverName = name ? name : "(none)";
      drain(socket);
    });
    const std::string thrown = thrownAs<ZenSSLSocketException>([&] {
      ZenSSLSocket client(c.target, server.port(), c.client, false);
      EXPECT_TRUE(client.isConnected());
    });
    server.join();
    if (c.succeeds) {
      EXPECT_EQ(thrown, "(nothing)");
      EXPECT_EQ(serverName, c.serverName ? c.serverName : "(none)");
    } else {
      EXPECT_TRUE(contains(thrown, "certificate verify failed")) << thrown;
      EXPECT_FALSE(server.sessionRan());
    }
    EXPECT_EQ(c.client->getRefCount(), 1);
  }
}

TEST_F(ZenSSLSocketTest, ContextWithoutProtocolFailsAtTheHandshakeAndTheSocketStillCloses) {
  // A plain listener: the TCP connection is made, the TLS side fails before sending anything.
  TestServer listener(0);
  ContextHolder empty(ZenSSLContext::create());
  const size_t descriptors = openDescriptorCount();
  EXPECT_EQ(thrownAs<ZenSocketException>(
                [&] { ZenSSLSocket client(loopbackV4(), listener.getLocalPort(), empty.get(), false); }),
            kContextNotInitialised);
  EXPECT_EQ(empty->getRefCount(), 1);
  EXPECT_EQ(openDescriptorCount(), descriptors);
  EXPECT_TRUE(listener.waitForClient(0, 0));
  listener.close();
}

TEST_F(ZenSSLSocketTest, TimeOutGivenAtConstructionBoundsTheWholeHandshakeHoweverTheServerStalls) {
  constexpr auto kTimeout = std::chrono::milliseconds(300);
  struct Case {
    const char* label;
    StallingTlsHost::Stall stall;
  };
  // A trickle's byte comes far more often than the time-out: bounding each read would never end the handshake.
  const Case cases[] = {{"silent", StallingTlsHost::Stall::kSilent},
                        {"mid-handshake", StallingTlsHost::Stall::kMidHandshake},
                        {"trickle", StallingTlsHost::Stall::kTrickle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t descriptors = openDescriptorCount();
    {
      StallingTlsHost host(c.stall, std::chrono::milliseconds(20));
      const auto start = std::chrono::steady_clock::now();
      const std::string thrown = thrownAs<ZenSSLSocketException>([&] {
        ZenSSLSocket client(loopbackV4(), host.port(), clientContext.get(), false, static_cast<int>(kTimeout.count()));
      });
      const auto elapsed = std::chrono::steady_clock::now() - start;
      EXPECT_TRUE(contains(thrown, "TLS handshake timed out")) << thrown;
      EXPECT_EQ(host.helloCount(), 1u);
      EXPECT_GE(elapsed, kTimeout);
      EXPECT_LT(elapsed, kTimeout + testing_support::patience());
      std::printf("handshake %s: failed after %lld ms\n", c.label,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(clientContext->getRefCount(), 1);
  }
}

TEST_F(ZenSSLSocketTest, AHandshakeThatComesSlowlyButWithinItsTimeOutConnects) {
  std::string received;
  TlsServer server(serverContext.get(), [&](ZenSocket& socket) { received = readExactly(socket, 5); });
  // Each way, a chunk of 128 bytes every 20 ms: the server's flight alone takes a score of waits.
  StallingTlsHost relay(StallingTlsHost::Stall::kSlowRelay, std::chrono::milliseconds(20), server.port(), 128);
  const auto start = std::chrono::steady_clock::now();
  ZenSSLSocket client(loopbackV4(), relay.port(), clientContext.get(), false, testing_support::patienceMilliseconds());
  std::printf(
      "handshake through the slow relay: connected after %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  EXPECT_TRUE(client.isConnected());
  writeAll(client, "hello");
  server.join();
  EXPECT_EQ(received, "hello");
}

// A server whose accept queue is full drops the connection request unanswered, and the system would retry it for
// minutes: the opening ends at its deadline, or at once when cut, whether the client's own probe filled the last slot
// (a backlog of 0) or the queue was full before the client came.
TEST_F(ZenSSLSocketTest, AnOpeningToAFullAcceptQueueEndsAtItsDeadlineOrAtOnceWhenCut) {
  constexpr int kDeadlineMs = 1000;
  struct Row {
    const char* name;
    int backlog;
    bool filledBefore;
    bool cut;
  };
  const Row rows[] = {
      {"the probe fills the last slot, deadline", 0, false, false},
      {"the probe fills the last slot, cut 100 ms in", 0, false, true},
      {"full before the client, deadline", 1, true, false},
      {"full before the client, cut 100 ms in", 1, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UnacceptingListener listener(row.backlog);
    if (row.filledBefore) listener.fill();
    ZenCancellation cancellation;
    const auto start = std::chrono::steady_clock::now();
    auto connecting = std::async(std::launch::async, [&] {
      return thrownAs<ZenSocketException>([&] {
        ZenSSLSocket client(loopbackV4(), listener.port(), clientContext.get(), false, kDeadlineMs, &cancellation);
      });
    });
    auto cutAt = start;
    if (row.cut) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cutAt = std::chrono::steady_clock::now();
      cancellation.cancel();
    }
    ASSERT_EQ(connecting.wait_for(row.cut ? patience(std::chrono::seconds(2)) : patience()),
              std::future_status::ready);
    const auto ended = std::chrono::steady_clock::now();
    const std::string thrown = connecting.get();
    const long long sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(ended - start).count();
    const long long sinceCut = std::chrono::duration_cast<std::chrono::milliseconds>(ended - cutAt).count();
    std::printf("%s: the opening failed after %lld ms (%lld ms after the cut)\n", row.name, sinceStart,
                row.cut ? sinceCut : 0);
    EXPECT_TRUE(contains(thrown, "Unable to connect to 127.0.0.1:" + std::to_string(listener.port()))) << thrown;
    EXPECT_TRUE(contains(thrown, ZenSocketException(row.cut ? EINTR : ETIMEDOUT).what())) << thrown;
    if (!row.cut) {
      // Exact on the lower side; the upper side allows the test kit's patience, which a loaded machine may take.
      EXPECT_GE(sinceStart, kDeadlineMs);
      EXPECT_LT(sinceStart, kDeadlineMs + patience().count());
    }
    EXPECT_EQ(clientContext->getRefCount(), 1);
  }
}

// Cut before it begins, the opening does not even connect; cut during the handshake, it ends at once.
TEST_F(ZenSSLSocketTest, ACancellationEndsTheOpeningAtOnceFromAnotherThread) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "cancelled before the connect" : "cancelled during the handshake");
    StallingTlsHost host(StallingTlsHost::Stall::kTrickle, std::chrono::milliseconds(20));
    ZenCancellation cancellation;
    if (before) cancellation.cancel();
    auto connecting = std::async(std::launch::async, [&] {
      return thrownAs<ZenSocketException>([&] {
        // Only the cancellation can end this handshake within the test's patience.
        ZenSSLSocket client(loopbackV4(), host.port(), clientContext.get(), false,
                            testing_support::patienceMilliseconds(std::chrono::seconds(60)), &cancellation);
      });
    });
    if (!before) {
      ASSERT_TRUE(waitUntil([&] { return host.helloCount() == 1; }));
      cancellation.cancel();
    }
    ASSERT_EQ(connecting.wait_for(testing_support::patience()), std::future_status::ready);
    const std::string thrown = connecting.get();
    EXPECT_TRUE(contains(thrown, before ? "Unable to connect to 127.0.0.1" : "TLS handshake cancelled")) << thrown;
    EXPECT_TRUE(contains(thrown, ZenSocketException(EINTR).what())) << thrown;
    if (before) {
      EXPECT_EQ(host.helloCount(), 0u);
    }
    EXPECT_EQ(clientContext->getRefCount(), 1);
  }
}

TEST_F(ZenSSLSocketTest, DefaultContextVerifiesAgainstTheSystemRoots) {
  ContextHolder defaultContext(ZenSSLContext::getDefault(true));
  const int32_t references = defaultContext->getRefCount();
  TlsServer server(serverContext.get(), drain);
  // The test root is none of the system's.
  const std::string thrown =
      thrownAs<ZenSSLSocketException>([&] { ZenSSLSocket client(loopbackV4(), server.port(), false); });
  EXPECT_TRUE(contains(thrown, "certificate verify failed")) << thrown;
  EXPECT_EQ(defaultContext->getRefCount(), references);
  server.join();
  defaultContext.reset();
  ZenSSLContext::destroyDefault();
}

TEST_F(ZenSSLSocketTest, ClosingTwiceOrDestroyingAfterCloseReleasesTheContextOnce) {
  for (int closes : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(closes) + " closes before destruction");
    TlsServer server(serverContext.get(), drain);
    auto client = std::make_unique<ZenSSLSocket>(loopbackV4(), server.port(), clientContext.get(), false);
    EXPECT_EQ(clientContext->getRefCount(), 2);
    for (int i = 0; i < closes; ++i) {
      client->close();
      EXPECT_TRUE(client->isClosed());
      EXPECT_EQ(clientContext->getRefCount(), 1);
    }
    client.reset();
    EXPECT_EQ(clientContext->getRefCount(), 1);
    server.join();
  }
}

TEST_F(ZenSSLSocketTest, HandshakeOutsideItsStatesIsRefusedWithTheStateCode) {
  TlsServer server(serverContext.get(), drain);
  ZenSSLSocket client(loopbackV4(), server.port(), clientContext.get(), false);
  struct Case {
    uint32_t state;
    int code;
  };
  const Case cases[] = {{0, ZENENOTBOUND},     {1, ZENENOTBOUND},  {2, ZENENOTBOUND},
                        {3, ZENENOTCONNECTED}, {6, ZENECONNECTED}, {7, ZENECLOSED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    SocketFields::forceState(client, c.state);
    EXPECT_EQ(thrownText([&] { client.handshake(); }), codeText(c.code));
    EXPECT_EQ(SocketFields::stateOf(client), c.state);
  }
  SocketFields::forceState(client, ZenSocketBase::StateConnected);
  client.close();
  EXPECT_EQ(thrownText([&] { client.handshake(); }), codeText(ZENECLOSED));
}

TEST_F(ZenSSLSocketTest, SizesOfZeroOrLessMoveNothing) {
  TlsServer server(serverContext.get(), drain);
  ZenSSLSocket client(loopbackV4(), server.port(), clientContext.get(), false);
  char buffer[4] = {};
  for (int size : {0, -1, -65536}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(client.getOutputStream()->write(buffer, size), 0);
    EXPECT_EQ(client.getInputStream()->read(buffer, size), 0);
  }
  EXPECT_TRUE(client.isConnected());
}

TEST_F(ZenSSLSocketTest, DecryptedBytesHeldByOpenSSLCountAsReadable) {
  std::promise<void> done;
  std::future<void> doneSeen = done.get_future();
  TlsServer server(serverContext.get(), [&](ZenSocket& socket) {
    writeAll(socket, std::string(100, 'x'));
    doneSeen.wait_for(testing_support::patience());
  });
  ZenSSLSocket client(loopbackV4(), server.port(), clientContext.get(), false);
  ZenInputStream* input = client.getInputStream();
  char buffer[100];
  // Reads that meet only the session tickets bring nothing.
  int count = 0;
  while (count == 0) count = input->read(buffer, 10);
  EXPECT_EQ(count, 10);
  // The record is off the descriptor; the rest of it waits inside OpenSSL.
  EXPECT_FALSE(ZenSocketBase::waitDescriptor(client.getDescriptor(), false, 0, 0));
  EXPECT_TRUE(input->waitReadable(0, 0));
  EXPECT_EQ(input->available(), 90);
  EXPECT_EQ(input->read(buffer, sizeof(buffer)), 90);
  EXPECT_FALSE(input->waitReadable(0, 0));
  EXPECT_EQ(input->available(), 0);
  done.set_value();
}

TEST_F(ZenSSLSocketTest, WritesAfterThePeerIsGoneFailWithoutSignal) {
  // The default action of SIGPIPE ends the process: the test only survives if no write raises it.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  {
    TlsServer server(serverContext.get(), [](ZenSocket& socket) {
      // Abort rather than close in order, so that the client's next writes meet a reset connection.
      const linger abort{1, 0};
      ::setsockopt(socket.getDescriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    });
    ZenSSLSocket client(loopbackV4(), server.port(), clientContext.get(), false);
    server.join();
    ZenOutputStream* output = client.getOutputStream();
    std::string thrown;
    EXPECT_TRUE(testing_support::waitUntil([&] {
      thrown = thrownAs<ZenSSLSocketException>([&] { output->write("data", 4); });
      return thrown != "(nothing)";
    }));
    EXPECT_TRUE(contains(thrown, "Socket Error: ")) << thrown;
    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(thrownText([&] { output->write("data", 4); }), codeText(ZENEOUTCLOSED));
    client.close();
    EXPECT_EQ(clientContext->getRefCount(), 1);
  }
  std::signal(SIGPIPE, previous);
}
