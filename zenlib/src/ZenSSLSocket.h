#pragma once

#include "ZenCancellation.h"
#include "ZenInet.h"
#include "ZenSSLContext.h"
#include "ZenSocket.h"

#include <cstdint>

// A TCP connection whose bytes pass through an OpenSSL SSL object made from a ZenSSLContext, which the
// socket retains until it closes. The client form connects and runs the handshake in its constructor;
// ZenSSLServerSocket makes the server form.
//
// When the context verifies its peer (it has trusted roots), the client also checks that the server's
// certificate names the host it connected to: the host of the address when it has one (also sent as SNI
// when it is a name), else the address it reached.
//
// The socket's descriptor is the TCP connection's, so a socket event manager can watch it. A readable
// descriptor may carry only TLS records without application data (a TLS 1.3 session ticket): a read then
// returns 0, on a blocking socket too. A read that meets the start of a record waits for the rest on a
// blocking socket and returns 0 on a non-blocking one. Decrypted bytes may stay buffered after a read while
// the descriptor is idle, so a reader drains with waitReadable(0, 0) (which counts them) rather than by
// descriptor events alone.
//
// The socket takes no lock: its owner serialises the handshake, reads, writes and close. Writes never
// raise SIGPIPE.
class ZenSSLSocket : public ZenSocket {
 public:
  // Connects to the address and port with the process-wide default context, then runs the handshake. A
  // failure closes the socket and leaves the constructor.
  ZenSSLSocket(const ZenInet& address, uint16_t port, bool ipv6);
  // The same on the given context, which the socket retains; a null context selects the default one.
  ZenSSLSocket(const ZenInet& address, uint16_t port, ZenSSLContext* context, bool ipv6);
  // The same with a bound on the whole opening (0: none), the TCP connect and the handshake together, however the
  // peer spaces its bytes: a server that drops the connection request, stays silent or trickles a byte now and
  // then fails it within the time-out. The time-out then stays the receive and send time-out of setTimeout. A
  // cancellation, when given, ends the opening at once from another thread (ZenSocketException "Unable to connect"
  // or ZenSSLSocketException "TLS handshake cancelled", both EINTR); it is consulted during the constructor only.
  ZenSSLSocket(const ZenInet& address, uint16_t port, ZenSSLContext* context, bool ipv6, int timeoutMs,
               const ZenCancellation* cancellation = nullptr);
  // Without it, a context passed with the family left out would convert to the ipv6 flag and be ignored.
  ZenSSLSocket(const ZenInet& address, uint16_t port, ZenSSLContext* context) = delete;
  ~ZenSSLSocket() override;

  // Sends the TLS close notification when the session is established, frees the SSL object, closes the
  // descriptor and releases the context. Closing again does nothing. The streams stay until destruction.
  void close() override;
  // One handshake step: the positive OpenSSL result once the session is established (state connected), or
  // SSL_ERROR_WANT_READ (2) / SSL_ERROR_WANT_WRITE (3) while a non-blocking handshake must wait. Throws
  // 10001, 10005, 10004 or 10002 outside the handshake states, ZenSocketException "SSL error : context not
  // initialised" for a context without protocol, and ZenSSLSocketException when the handshake fails or, on a
  // blocking socket, when the whole handshake passes its time-out or is cancelled.
  int handshake() override;
  // On a blocking socket, whether a read that meets part of a record waits for the rest (the default).
  // Without waiting, such a read returns 0 at once, as on a non-blocking socket, so that a reader keeps its
  // own deadline against a peer that trickles a record; the handshake and writes still block.
  void setReadsWait(bool wait) { readsWait = wait; }
  bool getReadsWait() const { return readsWait; }
  // Whether reads and writes on the descriptor may block: not while a bounded handshake waits on its own.
  bool descriptorCallsBlock() const { return !handshakeInSteps; }
  // Run a pending handshake step first. Throw 10002 on a closed socket, 10006 (input) or 10007 (output)
  // while the session is not established or that side is shut.
  ZenInputStream* getInputStream() override;
  ZenOutputStream* getOutputStream() override;

 protected:
  SSL* ssl = nullptr;
  ZenSSLContext* context = nullptr;
  bool readsWait = true;
  bool handshakeInSteps = false;

 private:
  friend class ZenSSLServerSocket;
  friend class ZenSSLSocketIn;
  friend class ZenSSLSocketOut;

  // The accepted form: no descriptor yet; retains the context.
  explicit ZenSSLSocket(ZenSSLContext* context);

  // Makes the SSL object over the descriptor, in connect or accept mode; a client on a verifying context
  // also gets the server name to check.
  void createSsl(bool client);
  void setExpectedServerName(SSL* connection);
  // A blocking handshake bounded as a whole: each step runs without blocking, and the waits between the steps
  // share the opening's deadline and watch the cancellation.
  int handshakeInBoundedSteps();
  // One handshake step: SSL_connect or SSL_accept.
  int handshakeStep();
  // A failed read or write: the socket counts as closed but keeps its resources until close.
  void markFailed() { state = StateClosed; }
};

// The input side of a ZenSSLSocket, which owns it.
class ZenSSLSocketIn : public ZenSocketIn {
 public:
  explicit ZenSSLSocketIn(ZenSSLSocket* socket);

  // The bytes waiting on the descriptor plus the decrypted bytes OpenSSL holds.
  int available() override;
  // True at once while OpenSSL holds decrypted bytes; else waits on the descriptor.
  bool waitReadable(int seconds, int milliseconds) override;
  // The count of application bytes read; 0 for a size of 0 or less, or when no application data has come
  // yet (the socket would block, or only TLS records without data arrived). The peer's close notification
  // closes the socket and throws 10002; any other failure marks the socket closed and throws
  // ZenSSLSocketException.
  int read(void* buffer, int size) override;

 protected:
  ZenSSLSocket* socket;
};

// The output side of a ZenSSLSocket, which owns it.
class ZenSSLSocketOut : public ZenSocketOut {
 public:
  explicit ZenSSLSocketOut(ZenSSLSocket* socket);

  // The count written (partial writes are allowed); 0 for a length of 0 or less, or when a non-blocking
  // socket cannot take data yet (then retry with the same data). A failure marks the socket closed and
  // throws ZenSSLSocketException; a write that OpenSSL accepts nothing of closes it and throws 10002.
  int write(const void* data, int length) override;

 protected:
  ZenSSLSocket* socket;
};
