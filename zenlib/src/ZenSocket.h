#pragma once

#include "ZenCancellation.h"
#include "ZenConnectProbe.h"
#include "ZenInet.h"
#include "ZenInputStream.h"
#include "ZenOutputStream.h"
#include "ZenSocketBase.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// A TCP connection, read and written through its two streams. It connects only to an address whose probe
// answered, so an address that does not answer costs the probe time-out instead of the system's. The class
// also holds the connectivity probes and the process-wide network compatibility state (which address
// families work), which every socket's family choice follows.
class ZenSocket : public ZenSocketBase {
 public:
  // No descriptor, IPv4: the form an accepted connection starts from.
  ZenSocket();
  // Creates the TCP descriptor at once unless deferred is set (then open creates it).
  ZenSocket(bool deferred, bool ipv6);
  ~ZenSocket() override;

  // Connects from the wildcard address and a system-chosen port.
  void open(const ZenInet& target, uint16_t port);
  // Creates the descriptor in the family both addresses allow, binds and connects; a socket error on the
  // way leaves the socket closed. A descriptor the socket already holds is closed first.
  void open(const ZenInet& localAddress, uint16_t localPort, const ZenInet& target, uint16_t port);

  void bind(const ZenInet& address, uint16_t port) override;
  void close() override;
  // Connects to the first address of the socket's family whose probe answered within 1000 ms, then runs the
  // handshake. A failure leaves the state at connecting, from which connect may be called again. Under an opening
  // bound (set by a subclass), the probes, the connect and the handshake share one deadline and watch the
  // cancellation: an address that does not answer in time fails with ETIMEDOUT, a cut with EINTR.
  void connect(const ZenInet& target, uint16_t port) override;
  // Completes the connection: here it only enters the connected state and returns 1. A TLS socket runs its
  // handshake here.
  virtual int handshake();
  // The streams are made on first request and owned by the socket until it is destroyed; once the socket
  // or that direction is closed, their operations throw 10006 (input) or 10007 (output).
  virtual ZenInputStream* getInputStream();
  virtual ZenOutputStream* getOutputStream();

  bool isClosed() const { return state == StateNone || state == StateClosed; }
  bool isConnected() const { return state == StateConnected; }
  bool isInputShutdown() const { return state != StateConnected || (streamFlags & InputOpen) == 0; }
  bool isOutputShutdown() const { return state != StateConnected || (streamFlags & OutputOpen) == 0; }

  void setReceiveBufferSize(int bytes);
  void setSendBufferSize(int bytes);
  // Receive and send time-out of blocking calls.
  void setTimeout(int milliseconds);

  void shutdownInput();
  void shutdownOutput();

  // Tries every address of the target at once with a throw-away socket each (TCP when stream is set, else
  // UDP) and waits up to timeoutMs per pass for the TCP attempts, never past the deadline; a cut of the
  // cancellation ends the wait at once. No descriptor is open in the result.
  static ZenConnectProbeList tryToConnect(
      const ZenInet& target, uint16_t port, bool stream, int timeoutMs, const ZenCancellation* cancellation = nullptr,
      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  // Probes the target over TCP and records whether IPv4 and IPv6 reached it. A cut of the cancellation ends the
  // probes at once and throws ZenSocketException (EINTR), leaving the state unchecked.
  static void checkNetworkCompatibility(const ZenInet& target, uint16_t port,
                                        const ZenCancellation* cancellation = nullptr);
  // The same for a host name or literal, resolved first.
  static void checkHostCompatibility(const std::string& host, uint16_t port);

  // The results of the last check; false before the first one.
  static bool isIPv4Available();
  static bool isIPv6Available();
  // False before the first check and while a check runs.
  static bool isNetworkChecked();
  // Back to the state before any check; lets tests start from a known state.
  static void resetNetworkCompatibility();

  // The address family of a new descriptor under the compatibility state: whether it is IPv6, given that
  // IPv6 was asked for or not. Throws ZenException when the check found neither family.
  static bool chooseIPv6(bool ipv6);

  // Copies the target of the first succeeded probe of the family; false when there is none.
  static bool findProbe(const ZenConnectProbeList& probes, bool ipv6, sockaddr_storage& address,
                        socklen_t& length);
  // Replaces each family's list of the local address with that of the first succeeded probe of the family,
  // and writes that probe's port. Returns whether the local address holds any address.
  static bool applyProbeAddresses(const ZenConnectProbeList& probes, ZenInet& localAddress, uint16_t& localPort);

 protected:
  // Bits of the stream flags.
  static constexpr uint32_t InputOpen = 1;
  static constexpr uint32_t OutputOpen = 2;

  // Refuses with the code of the state table unless the state is connected and the direction open.
  void checkInputOpen() const;
  void checkOutputOpen() const;

  // The bound of the whole opening, from the first probe to the handshake's last step (0: none), and the
  // cancellation that ends it at once from another thread; a subclass sets them before it connects.
  int openingTimeoutMs = 0;
  const ZenCancellation* openingCancellation = nullptr;
  // Set by connect from the time-out, for the handshake to end by too.
  std::chrono::steady_clock::time_point openingDeadline = std::chrono::steady_clock::time_point::max();

  ZenInet peerAddress;
  uint16_t peerPort = 0;
  uint32_t streamFlags = InputOpen | OutputOpen;
  std::unique_ptr<ZenInputStream> inputStream;
  std::unique_ptr<ZenOutputStream> outputStream;

 private:
  friend class ZenServerSocket;

  // Connects the own descriptor without blocking past the opening's deadline or its cancellation: 0, or the
  // error that ended it (ETIMEDOUT at the deadline, EINTR when cut).
  int connectWithinBounds(const sockaddr_storage& address, socklen_t length);
  int waitForConnection();
  void checkBufferOption() const;
  void setBufferSize(int option, int bytes);
};

// The input side of a ZenSocket, which owns it.
class ZenSocketIn : public ZenInputStream {
 public:
  explicit ZenSocketIn(ZenSocket* socket);

  int available() override;
  bool waitReadable(int seconds, int milliseconds) override;
  // Shuts the socket's input down.
  void close() override;
  // The count read; 0 for a size of 0 or less, or when a non-blocking socket has nothing. The end of the
  // input closes the socket and throws 10002; a lost connection closes it and throws the system error.
  int read(void* buffer, int size) override;

 protected:
  ZenSocket* socket;
};

// The output side of a ZenSocket, which owns it. Data is not buffered.
class ZenSocketOut : public ZenOutputStream {
 public:
  explicit ZenSocketOut(ZenSocket* socket);

  bool waitWritable(int seconds, int milliseconds) override;
  void flush() override;
  // The count written; 0 for a length of 0 or less, or when a non-blocking socket cannot take data. A lost
  // connection closes the socket and throws the system error; a peer that reset it never raises SIGPIPE.
  int write(const void* data, int length) override;
  // Shuts the socket's output down.
  void close() override;

 protected:
  ZenSocket* socket;
};
