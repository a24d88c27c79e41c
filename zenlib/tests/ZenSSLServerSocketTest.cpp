/*
 * Runs a TLS listener over real loopback connections and checks what its accept hands out in
 * blocking mode, in non-blocking mode and after a failure. The fixture supplies one server and one
 * client context, and the server context's reference count shows who still holds it. Opening a
 * client also produces a probe connection that reaches the listener first, so each test has to get
 * past it before it meets the client's own connection. The clients are either the library's own
 * TLS socket or a plain socket, which stays silent, sends raw bytes or carries a TLS session
 * driven directly through OpenSSL.
 */
#include "ZenSSLServerSocket.h"

#include "LogCapture.h"
#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "TlsServer.h"
#include "TlsSocketTestSupport.h"
#include "TlsTestSupport.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace testing_support;

namespace {

// Accepts until the connection of the plain client comes; the probe connections before it are dropped,
// whether their handshake failed at once or is left pending.
std::unique_ptr<ZenSocket> acceptPlainClient(ZenSSLServerSocket& listener, const TestSocket& client) {
  // The bound on attempts and the wait in each turn keep a lost client from hanging the test; both
  // ways out end in the failure below.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!listener.waitForClient(10, 0)) break;
    std::unique_ptr<ZenSocket> accepted;
    try {
      accepted = listener.accept();
    } catch (const ZenSocketException&) {
      continue;
    }
    // The client's local port is the peer port seen on the server side, which tells its connection
    // from a probe's. A socket that doesn't match is destroyed at the end of the turn.
    if (TestSocket::peerPortOf(*accepted) == client.getLocalPort()) return accepted;
  }
  // This failure doesn't stop the test, so callers must assert that the result isn't null before
  // using it.
  ADD_FAILURE() << "the client's connection was not accepted";
  return nullptr;
}

// The client side of a TLS connection run by OpenSSL itself over a plain socket's descriptor.
class PlainTlsClient {
 public:
  // SSL_set_fd leaves ownership of the descriptor with the caller: SSL_free won't close it, so the
  // plain socket must stay open for as long as this object is used.
  PlainTlsClient(ZenSSLContext& context, int descriptor) : ssl(SSL_new(context.getContext())) {
    SSL_set_fd(ssl, descriptor);
    SSL_set_connect_state(ssl);
  }
  ~PlainTlsClient() { SSL_free(ssl); }
  // A copy would free the same SSL object twice.
  PlainTlsClient(const PlainTlsClient&) = delete;
  PlainTlsClient& operator=(const PlainTlsClient&) = delete;

  SSL* const ssl;
};

// GoogleTest builds a new fixture for each test, so reference counts start afresh with the
// holder's single reference.
class ZenSSLServerSocketTest : public testing::Test {
 protected:
  LogCapture log;
  ContextHolder serverContext = makeServer(ZEN_PROTOCOL_TLS);
  ContextHolder clientContext = makeClient(ZEN_PROTOCOL_TLS, caFile());
};

}  // namespace

TEST_F(ZenSSLServerSocketTest, BlockingAcceptHandsOutConnectedSocketsThatHoldTheContext) {
  // Held by pointer so that the test can destroy the listener early and see its context reference
  // go.
  auto listener = std::make_unique<TestTlsListener>(0, serverContext.get());
  EXPECT_EQ(serverContext->getRefCount(), 2);
  std::promise<std::unique_ptr<ZenSocket>> acceptedPromise;
  std::future<std::unique_ptr<ZenSocket>> acceptedFuture = acceptedPromise.get_future();
  // Accepting needs its own thread because the blocking client and server must exchange handshake
  // messages at the same time. The promise may be set only once, hence the return right after a
  // successful accept.
  std::thread acceptor([&] {
    // The client's probe fails its handshake first.
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (!listener->waitForClient(10, 0)) break;
      try {
        acceptedPromise.set_value(listener->accept());
        return;
      } catch (const ZenSocketException&) {
      }
    }
    acceptedPromise.set_value(nullptr);
  });
  ZenSSLSocket client(loopbackV4(), listener->getLocalPort(), clientContext.get(), false);
  acceptor.join();
  std::unique_ptr<ZenSocket> accepted = acceptedFuture.get();
  ASSERT_NE(accepted, nullptr);

  EXPECT_TRUE(accepted->isConnected());
  EXPECT_TRUE(accepted->isBlocking());
  EXPECT_EQ(TestSocket::peerAddressOf(*accepted).getIPv4(), kLoopbackIPv4);
  EXPECT_EQ(TestSocket::peerPortOf(*accepted), SocketFields::localPortOf(client));
  EXPECT_EQ(accepted->getLocalAddress().getIPv4(), kLoopbackIPv4);
  EXPECT_EQ(SocketFields::contextOf(*accepted), serverContext.get());
  // Three references: the fixture's holder, the listener and the accepted socket. The client uses
  // the other context and doesn't count here.
  EXPECT_EQ(serverContext->getRefCount(), 3);

  writeAll(client, "hello");
  EXPECT_EQ(readExactly(*accepted, 5), "hello");
  writeAll(*accepted, "world");
  EXPECT_EQ(readExactly(client, 5), "world");

  accepted.reset();
  EXPECT_EQ(serverContext->getRefCount(), 2);
  listener->close();
  listener.reset();
  EXPECT_EQ(serverContext->getRefCount(), 1);
}

TEST_F(ZenSSLServerSocketTest, NonBlockingAcceptLeavesTheHandshakeToTheFirstStreamRequest) {
  TestTlsListener listener(0, serverContext.get());
  listener.makeNonBlocking();
  TestSocket client(true, false);
  // Opening the plain socket sends no TLS message, which keeps the server's handshake pending
  // until the test starts one.
  client.open(loopbackV4(), listener.getLocalPort());
  std::unique_ptr<ZenSocket> accepted = acceptPlainClient(listener, client);
  ASSERT_NE(accepted, nullptr);
  EXPECT_FALSE(accepted->isBlocking());
  EXPECT_EQ(SocketFields::stateOf(*accepted), ZenSocketBase::StateHandshakePending);

  // The client has not spoken yet: the handshake waits, and so do the streams.
  EXPECT_EQ(accepted->handshake(), SSL_ERROR_WANT_READ);
  // While the handshake is pending, asking for a stream throws the closed code but must leave the
  // state as it was, so that a later request can succeed.
  EXPECT_EQ(thrownText([&] { accepted->getInputStream(); }), codeText(ZENEINCLOSED));
  EXPECT_EQ(thrownText([&] { accepted->getOutputStream(); }), codeText(ZENEOUTCLOSED));
  EXPECT_EQ(SocketFields::stateOf(*accepted), ZenSocketBase::StateHandshakePending);

  PlainTlsClient tls(*clientContext, client.getDescriptor());
  // SSL_connect blocks until the server answers, and the server's side advances only through the
  // calls this thread makes below, so the two must run in parallel.
  std::future<int> connected = std::async(std::launch::async, [&] { return SSL_connect(tls.ssl); });
  ZenInputStream* input = nullptr;
  std::string unexpected;
  EXPECT_TRUE(testing_support::waitUntil([&] {
    // Each request pushes the handshake on. The closed code means "not yet" and polling continues;
    // any other error text ends the wait at once and is reported below.
    const std::string thrown = thrownText([&] { input = accepted->getInputStream(); });
    if (thrown != codeText(ZENEINCLOSED)) unexpected = thrown;
    return input != nullptr || !unexpected.empty();
  }));
  EXPECT_EQ(unexpected, "");
  ASSERT_EQ(connected.wait_for(testing_support::patience()), std::future_status::ready);
  EXPECT_EQ(connected.get(), 1);
  EXPECT_TRUE(accepted->isConnected());

  // The client's next record goes out in two pieces: the first reads as no data yet.
  // The SSL object holds its socket BIO once per direction: the read side keeps it.
  BIO* written = BIO_new(BIO_s_mem());
  // The SSL object takes ownership of the memory BIO. From here its output collects in memory, and
  // the test sends it through the plain socket in pieces of its choosing.
  SSL_set0_wbio(tls.ssl, written);
  ASSERT_EQ(SSL_write(tls.ssl, "ping", 4), 4);
  std::string record(static_cast<size_t>(BIO_pending(written)), '\0');
  ASSERT_EQ(BIO_read(written, record.data(), static_cast<int>(record.size())), static_cast<int>(record.size()));
  // A TLS record header takes 5 bytes, so 8 bytes carry the header and 3 bytes of the body: the
  // socket is readable, yet no plaintext can be produced. The read must then return 0 without
  // ending the connection.
  constexpr size_t kFirstPiece = 8;
  writeAll(client, record.substr(0, kFirstPiece));
  ASSERT_TRUE(input->waitReadable(10, 0));
  char buffer[16];
  EXPECT_EQ(input->read(buffer, sizeof(buffer)), 0);
  EXPECT_TRUE(accepted->isConnected());

  writeAll(client, record.substr(kFirstPiece));
  std::string received;
  EXPECT_TRUE(testing_support::waitUntil([&] {
    if (!input->waitReadable(0, 10)) return false;
    // A read of 0 appends nothing, so the loop simply polls again until all four bytes are there.
    received.append(buffer, static_cast<size_t>(input->read(buffer, sizeof(buffer))));
    return received.size() >= 4;
  }));
  EXPECT_EQ(received, "ping");
  EXPECT_EQ(accepted->getOutputStream()->write("pong", 4), 4);
  char reply[4];
  // The reply still arrives through the socket BIO, since only the write side was replaced.
  ASSERT_EQ(SSL_read(tls.ssl, reply, sizeof(reply)), 4);
  EXPECT_EQ(std::string(reply, 4), "pong");
  accepted->close();
  listener.close();
}

TEST_F(ZenSSLServerSocketTest, FailedAcceptClosesTheConnection) {
  ContextHolder empty(ZenSSLContext::create());
  struct Case {
    const char* label;
    ZenSSLContext* context;
    const char* clientSends;
    const char* thrownPart;
  };
  // The first case fails on the server's own setup, whatever the client sends. The second fails on
  // the client's bytes, which OpenSSL recognises as an HTTP request.
  const Case cases[] = {
      {"context without protocol", empty.get(), "", "SSL error : context not initialised"},
      {"client speaks no TLS", serverContext.get(), "GET / HTTP/1.0\r\n\r\n", "http request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestTlsListener listener(0, c.context);
    TestSocket client(true, false);
    client.open(loopbackV4(), listener.getLocalPort());
    writeAll(client, c.clientSends);
    // Counted once the listener and client are open, so a descriptor left behind by either failed
    // accept would raise the later count.
    const size_t descriptors = openDescriptorCount();
    // The connection of the client's probe comes first and fails as well.
    std::string thrown;
    // The second turn overwrites the probe's error, so the text checked below belongs to the
    // client's own connection.
    for (int connection = 0; connection < 2; ++connection) {
      ASSERT_TRUE(listener.waitForClient(10, 0));
      thrown = thrownText([&] { listener.accept(); });
    }
    EXPECT_NE(thrown.find(c.thrownPart), std::string::npos) << thrown;
    EXPECT_EQ(openDescriptorCount(), descriptors);
    // The client sees its connection end, in order or reset (bytes it sent were left unread).
    EXPECT_NE(thrownText([&] {
                for (;;) readExactly(client, 1);
              }),
              "");
    EXPECT_TRUE(client.isClosed());
    // Only the holder and the listener remain; a failed accept must not keep a reference to the
    // context.
    EXPECT_EQ(c.context->getRefCount(), 2);
    listener.close();
  }
}
