#include "ZenSSLSocket.h"

#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The BIO's data is the socket, which frees the SSL object (and the BIO with it) before closing its descriptor.
const ZenSSLSocket& socketOf(BIO* bio) { return *static_cast<const ZenSSLSocket*>(BIO_get_data(bio)); }
int bioDescriptor(BIO* bio) { return socketOf(bio).getDescriptor(); }

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the peer is gone; this one sends
// with MSG_NOSIGNAL. Interrupted calls are repeated, so that a blocking socket never reports a retry for
// them.
int bioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const int flags = MSG_NOSIGNAL | (socketOf(bio).descriptorCallsBlock() ? 0 : MSG_DONTWAIT);
    const ssize_t sent = ::send(bioDescriptor(bio), data, static_cast<size_t>(length), flags);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int bioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ZenSSLSocket& socket = socketOf(bio);
    const int flags = socket.getReadsWait() && socket.descriptorCallsBlock() ? 0 : MSG_DONTWAIT;
    const ssize_t received = ::recv(bioDescriptor(bio), buffer, static_cast<size_t>(size), flags);
    if (received > 0) return static_cast<int>(received);
    if (received == 0) {
      // Lets OpenSSL tell a connection cut without close notification from a failed call.
      BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long bioControl(BIO* bio, int command, long, void* argument) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    case BIO_C_GET_FD:
      if (argument) *static_cast<int*>(argument) = bioDescriptor(bio);
      return bioDescriptor(bio);
    default:
      return 0;
  }
}

// Made once and kept for the process, as OpenSSL keeps its own methods.
const BIO_METHOD* socketBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "ZenSSLSocket descriptor");
    if (made && (BIO_meth_set_write(made, bioWrite) != 1 || BIO_meth_set_read(made, bioRead) != 1 ||
                 BIO_meth_set_ctrl(made, bioControl) != 1)) {
      BIO_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

// Connects the SSL object to the socket's descriptor through the BIO above; false (OpenSSL's error queued)
// when the BIO cannot be made.
bool attachSocket(SSL* ssl, ZenSSLSocket& socket) {
  const BIO_METHOD* method = socketBioMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return false;
  BIO_set_data(bio, &socket);
  BIO_set_init(bio, 1);
  // One BIO for both directions: the SSL object takes the one reference.
  SSL_set_bio(ssl, bio, bio);
  return true;
}

bool isWait(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

// The address a descriptor is connected to, as text; an IPv4 address mapped into IPv6 as IPv4.
std::string connectedAddressText(int descriptor) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) throw ZenSocketException();
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) return inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof(text));
    return inet_ntop(AF_INET6, &address, text, sizeof(text));
  }
  return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof(text));
}

bool isAddressLiteral(const std::string& host) {
  in6_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

ZenSSLContext* retainedOrDefault(ZenSSLContext* context) {
  if (!context) return ZenSSLContext::getDefault(true);
  context->retain();
  return context;
}

}  // namespace

ZenSSLSocket::ZenSSLSocket(const ZenInet& address, uint16_t port, bool ipv6)
    : ZenSSLSocket(address, port, nullptr, ipv6) {}

ZenSSLSocket::ZenSSLSocket(const ZenInet& address, uint16_t port, ZenSSLContext* sslContext, bool ipv6)
    : ZenSSLSocket(address, port, sslContext, ipv6, 0) {}

ZenSSLSocket::ZenSSLSocket(const ZenInet& address, uint16_t port, ZenSSLContext* sslContext, bool ipv6, int timeoutMs,
                           const ZenCancellation* cancellation)
    : ZenSocket(true, ipv6), context(retainedOrDefault(sslContext)) {
  openingTimeoutMs = timeoutMs;
  openingCancellation = cancellation;
  try {
    // Binds to the wildcard address, connects through the probes and ends with handshake().
    open(address, port);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    close();
    throw;
  }
  openingCancellation = nullptr;
}

ZenSSLSocket::ZenSSLSocket(ZenSSLContext* sslContext) : context(sslContext) { context->retain(); }

ZenSSLSocket::~ZenSSLSocket() { ZenSSLSocket::close(); }

void ZenSSLSocket::createSsl(bool client) {
  SSL_CTX* sslCtx = context->getContext();
  clearSSLErrors();
  // Kept only once fully set up, so that a later handshake step can never run without the name check.
  std::unique_ptr<SSL, decltype(&SSL_free)> made(SSL_new(sslCtx), &SSL_free);
  if (!made) throw ZenSSLSocketException();
  if (client) {
    SSL_set_connect_state(made.get());
  } else {
    SSL_set_accept_state(made.get());
  }
  // With automatic retries a blocking read that meets a record without application data (a TLS 1.3
  // session ticket) waits for the next record; a reader woken by a readable descriptor would then hang.
  SSL_clear_mode(made.get(), SSL_MODE_AUTO_RETRY);
  if (!attachSocket(made.get(), *this)) throw ZenSSLSocketException();
  if (client && context->verifiesPeer()) setExpectedServerName(made.get());
  ssl = made.release();
}

void ZenSSLSocket::setExpectedServerName(SSL* connection) {
  const std::string& host = peerAddress.getHost();
  const std::string name = host.empty() ? connectedAddressText(descriptor) : host;
  // SSL_set1_host checks an address literal against the certificate's IP entries, a name against its DNS
  // entries. SNI carries names only.
  if (SSL_set1_host(connection, name.c_str()) != 1) throw ZenSSLSocketException();
  if (!isAddressLiteral(name) && SSL_set_tlsext_host_name(connection, name.c_str()) != 1) {
    throw ZenSSLSocketException();
  }
}

int ZenSSLSocket::handshake() {
  switch (state) {
    case StateConnecting:
      if (!ssl) {
        if (openingTimeoutMs > 0) setTimeout(openingTimeoutMs);
        createSsl(true);
      }
      break;
    case StateHandshakePending:
      break;
    case StateBound:
      throw ZenSocketException(ZENENOTCONNECTED);
    case StateConnected:
      throw ZenSocketException(ZENECONNECTED);
    case StateClosed:
      throw ZenSocketException(ZENECLOSED);
    default:
      throw ZenSocketException(ZENENOTBOUND);
  }
  if (blocking && (openingTimeoutMs > 0 || openingCancellation)) return handshakeInBoundedSteps();
  const int result = handshakeStep();
  if (result >= 1) return result;
  const int error = SSL_get_error(ssl, result);
  if (isWait(error)) {
    if (!blocking) return error;
    // A blocking socket waits only when its time-out passed.
    throw ZenSSLSocketException("TLS handshake timed out");
  }
  throw ZenSSLSocketException(ssl, result);
}

int ZenSSLSocket::handshakeStep() {
  clearSSLErrors();
  const int result = state == StateConnecting ? SSL_connect(ssl) : SSL_accept(ssl);
  if (result >= 1) state = StateConnected;
  return result;
}

int ZenSSLSocket::handshakeInBoundedSteps() {
  handshakeInSteps = true;
  struct StepsEnd {
    bool& inSteps;
    ~StepsEnd() { inSteps = false; }
  } stepsEnd{handshakeInSteps};
  for (;;) {
    if (openingCancellation && openingCancellation->isCancelled()) {
      // The table's line for an interrupted call: a blocking operation cancelled.
      errno = EINTR;
      throw ZenSSLSocketException("TLS handshake cancelled");
    }
    const int result = handshakeStep();
    if (result >= 1) return result;
    const int error = SSL_get_error(ssl, result);
    if (!isWait(error)) throw ZenSSLSocketException(ssl, result);
    const short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    // Readiness or a hang-up: the next step tells which. A failed wait ends the handshake with its error.
    if (waitForDescriptor(descriptor, events, openingDeadline, openingCancellation) == ZenWaitEnd::TimedOut) {
      errno = ETIMEDOUT;
      throw ZenSSLSocketException("TLS handshake timed out");
    }
  }
}

void ZenSSLSocket::close() {
  if (ssl) {
    // Only an established session can be ended in order; OpenSSL refuses it during the handshake.
    if (state == StateConnected) {
      SSL_shutdown(ssl);
      // The notification may not go out to a peer that is gone; that must not show in a later error.
      clearSSLErrors();
    }
    SSL_free(ssl);
    ssl = nullptr;
  }
  ZenSocket::close();
  if (context) {
    context->release();
    context = nullptr;
  }
}

ZenInputStream* ZenSSLSocket::getInputStream() {
  if (isClosed()) throw ZenSocketException(ZENECLOSED);
  if (state == StateConnecting || state == StateHandshakePending) handshake();
  checkInputOpen();
  if (!inputStream) inputStream = std::make_unique<ZenSSLSocketIn>(this);
  return inputStream.get();
}

ZenOutputStream* ZenSSLSocket::getOutputStream() {
  if (isClosed()) throw ZenSocketException(ZENECLOSED);
  if (state == StateConnecting || state == StateHandshakePending) handshake();
  checkOutputOpen();
  if (!outputStream) outputStream = std::make_unique<ZenSSLSocketOut>(this);
  return outputStream.get();
}

ZenSSLSocketIn::ZenSSLSocketIn(ZenSSLSocket* socket) : ZenSocketIn(socket), socket(socket) {}

int ZenSSLSocketIn::available() {
  const int waiting = ZenSocketIn::available();
  return waiting + SSL_pending(socket->ssl);
}

bool ZenSSLSocketIn::waitReadable(int seconds, int milliseconds) {
  if (socket->isInputShutdown()) throw ZenSocketException(ZENEINCLOSED);
  if (SSL_pending(socket->ssl) > 0) return true;
  return ZenSocketIn::waitReadable(seconds, milliseconds);
}

int ZenSSLSocketIn::read(void* buffer, int size) {
  if (socket->isInputShutdown()) throw ZenSocketException(ZENEINCLOSED);
  if (size <= 0) return 0;
  SSL* ssl = socket->ssl;
  clearSSLErrors();
  const int count = SSL_read(ssl, buffer, size);
  if (count > 0) return count;
  const int error = SSL_get_error(ssl, count);
  // No application data yet, on blocking sockets too: only the close notification ends the stream.
  if (isWait(error)) return 0;
  if (error == SSL_ERROR_ZERO_RETURN) {
    socket->close();
    throw ZenSocketException(ZENECLOSED);
  }
  const ZenSSLSocketException failure(ssl, count);
  socket->markFailed();
  throw failure;
}

ZenSSLSocketOut::ZenSSLSocketOut(ZenSSLSocket* socket) : ZenSocketOut(socket), socket(socket) {}

int ZenSSLSocketOut::write(const void* data, int length) {
  if (socket->isOutputShutdown()) throw ZenSocketException(ZENEOUTCLOSED);
  // SSL_write fails on a negative length, which would mark the socket failed.
  if (length <= 0) return 0;
  SSL* ssl = socket->ssl;
  clearSSLErrors();
  const int count = SSL_write(ssl, data, length);
  if (count > 0) return count;
  if (count == 0) {
    socket->close();
    throw ZenSocketException(ZENECLOSED);
  }
  const int error = SSL_get_error(ssl, count);
  if (!socket->isBlocking() && isWait(error)) return 0;
  const ZenSSLSocketException failure(ssl, count);
  socket->markFailed();
  throw failure;
}
