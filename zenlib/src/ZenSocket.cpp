#include "ZenSocket.h"

#include "ZenHelpers.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnectTimeoutMs = 1000;

// Errors after which the connection is gone for good.
bool isConnectionLost(int errorNumber) {
  return errorNumber == ENETDOWN || errorNumber == ENETRESET || errorNumber == ECONNABORTED ||
         errorNumber == ECONNRESET || errorNumber == ENOTCONN;
}

// The result of a recv or send: the bytes moved; 0 when a non-blocking socket would block; otherwise the end of
// the stream or an error is thrown, closing the socket when the connection is gone.
int transferResult(ZenSocket* socket, ssize_t count) {
  if (count > 0) return static_cast<int>(count);
  if (count == 0) {
    socket->close();
    throw ZenSocketException(ZENECLOSED);
  }
  const int errorNumber = errno;
  if (errorNumber == EWOULDBLOCK && !socket->isBlocking()) return 0;
  if (isConnectionLost(errorNumber)) socket->close();
  throw ZenSocketException(errorNumber);
}

}  // namespace

ZenSocket::ZenSocket() : ZenSocketBase(false) {}

ZenSocket::ZenSocket(bool deferred, bool ipv6) : ZenSocketBase(ipv6) {
  if (deferred) return;
  createDescriptor(true);
  state = StateCreated;
}

ZenSocket::~ZenSocket() { ZenSocket::close(); }

void ZenSocket::open(const ZenInet& target, uint16_t port) { open(ZenInet(0u), 0, target, port); }

void ZenSocket::open(const ZenInet& localAddress, uint16_t localPort, const ZenInet& target, uint16_t port) {
  checkAddress(localAddress);
  checkAddress(target);
  // A descriptor made by the constructor would otherwise be lost.
  if (descriptor >= 0) close();
  createDescriptor(true);
  state = StateCreated;
  try {
    bind(localAddress, localPort);
    connect(target, port);
  } catch (const ZenSocketException&) {
    close();
    throw;
  }
}

void ZenSocket::bind(const ZenInet& address, uint16_t port) {
  switch (state) {
    case StateNone:
      throw ZenSocketException(EINVAL);
    case StateCreated:
    case StateBinding:
      break;
    case StateClosed:
      throw ZenSocketException(ZENECLOSED);
    default:
      throw ZenSocketException(ZENEBOUND);
  }
  ZenSocketBase::bind(address, port);
}

void ZenSocket::connect(const ZenInet& target, uint16_t port) {
  switch (state) {
    case StateBound:
    case StateConnecting:
      break;
    case StateListening:
    case StateConnected:
      throw ZenSocketException(ZENECONNECTED);
    case StateClosed:
      throw ZenSocketException(ZENECLOSED);
    default:
      throw ZenSocketException(ZENENOTBOUND);
  }
  state = StateConnecting;
  peerAddress = target;
  peerPort = port;

  const bool bounded = openingTimeoutMs > 0 || openingCancellation;
  if (openingTimeoutMs > 0) {
    openingDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(openingTimeoutMs);
  }
  const ZenConnectProbeList probes =
      tryToConnect(target, port, true, kConnectTimeoutMs, openingCancellation, openingDeadline);
  sockaddr_storage address{};
  socklen_t length = 0;
  const bool answered = findProbe(probes, ipv6, address, length);
  int errorNumber = 0;
  if (!answered) {
    // No system call failed: the message then stands alone, unless the opening was cut or its deadline ended the
    // wait for a probe of the family.
    const bool probeUnanswered = std::any_of(probes.begin(), probes.end(), [this](const ZenConnectProbe& probe) {
      return probe.ipv6 == ipv6 && !probe.succeeded && !probe.failed;
    });
    if (openingCancellation && openingCancellation->isCancelled()) {
      errorNumber = EINTR;
    } else if (probeUnanswered && std::chrono::steady_clock::now() >= openingDeadline) {
      errorNumber = ETIMEDOUT;
    }
  } else if (bounded && blocking) {
    errorNumber = connectWithinBounds(address, length);
  } else if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    errorNumber = errno;
  }
  if (!answered || errorNumber != 0) {
    const std::string text = ipv6 ? target.getIPv6String() : target.getIPv4String();
    throwSocketError(errorNumber, formatString("Unable to connect to %s:%d", text.c_str(), port));
  }

  if (localAddress.getIPv4() == 0) {
    // The probes know the addresses of both families; the port is this socket's own, not a probe's.
    const uint16_t ownPort = localPort;
    applyProbeAddresses(probes, localAddress, localPort);
    localPort = ownPort;
  }
  handshake();
}

int ZenSocket::connectWithinBounds(const sockaddr_storage& address, socklen_t length) {
  // A server whose accept queue is full drops the SYN, and the system would retry it for minutes.
  setDescriptorBlocking(descriptor, false);
  int errorNumber = 0;
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    errorNumber = errno == EINPROGRESS ? waitForConnection() : errno;
  }
  setDescriptorBlocking(descriptor, true);
  return errorNumber;
}

int ZenSocket::waitForConnection() {
  switch (waitForDescriptor(descriptor, POLLOUT, openingDeadline, openingCancellation)) {
    case ZenWaitEnd::TimedOut:
      return ETIMEDOUT;
    case ZenWaitEnd::Cancelled:
      // The table's line for an interrupted call: a blocking operation cancelled.
      return EINTR;
    case ZenWaitEnd::Ready:
      break;
  }
  int pendingError = 0;
  socklen_t errorLength = sizeof(pendingError);
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pendingError, &errorLength) != 0) return errno;
  return pendingError;
}

int ZenSocket::handshake() {
  switch (state) {
    case StateConnecting:
      state = StateConnected;
      return 1;
    case StateBound:
      throw ZenSocketException(ZENENOTCONNECTED);
    case StateListening:
    case StateConnected:
      throw ZenSocketException(ZENECONNECTED);
    case StateClosed:
      throw ZenSocketException(ZENECLOSED);
    default:
      throw ZenSocketException(ZENENOTBOUND);
  }
}

void ZenSocket::close() {
  // The streams stay until the socket is destroyed, so that a caller still holding one gets an error
  // rather than a dangling pointer.
  if (descriptor < 0) return;
  ::close(descriptor);
  descriptor = -1;
  state = StateClosed;
}

void ZenSocket::checkInputOpen() const {
  if (isClosed()) throw ZenSocketException(ZENECLOSED);
  if (isInputShutdown()) throw ZenSocketException(ZENEINCLOSED);
}

void ZenSocket::checkOutputOpen() const {
  if (isClosed()) throw ZenSocketException(ZENECLOSED);
  if (isOutputShutdown()) throw ZenSocketException(ZENEOUTCLOSED);
}

ZenInputStream* ZenSocket::getInputStream() {
  checkInputOpen();
  if (!inputStream) inputStream = std::make_unique<ZenSocketIn>(this);
  return inputStream.get();
}

ZenOutputStream* ZenSocket::getOutputStream() {
  checkOutputOpen();
  if (!outputStream) outputStream = std::make_unique<ZenSocketOut>(this);
  return outputStream.get();
}

void ZenSocket::shutdownInput() {
  checkInputOpen();
  if (::shutdown(descriptor, SHUT_RD) != 0) throw ZenSocketException("Unable to shutdown input socket");
  streamFlags &= ~InputOpen;
}

void ZenSocket::shutdownOutput() {
  checkOutputOpen();
  if (::shutdown(descriptor, SHUT_WR) != 0) throw ZenSocketException("Unable to shutdown output socket");
  streamFlags &= ~OutputOpen;
}

void ZenSocket::checkBufferOption() const {
  if (isClosed()) throw ZenSocketException(ZENECLOSED);
}

void ZenSocket::setBufferSize(int option, int bytes) {
  checkBufferOption();
  if (::setsockopt(descriptor, SOL_SOCKET, option, &bytes, sizeof(bytes)) != 0) throw ZenSocketException();
}

void ZenSocket::setReceiveBufferSize(int bytes) { setBufferSize(SO_RCVBUF, bytes); }

void ZenSocket::setSendBufferSize(int bytes) { setBufferSize(SO_SNDBUF, bytes); }

void ZenSocket::setTimeout(int milliseconds) {
  checkBufferOption();
  const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
    throw ZenSocketException("Unable to set SO_RCVTIMEO");
  }
  if (::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
    throw ZenSocketException("Unable to set SO_SNDTIMEO");
  }
}

ZenSocketIn::ZenSocketIn(ZenSocket* socket) : socket(socket) {}

int ZenSocketIn::available() {
  if (socket->isInputShutdown()) throw ZenSocketException(ZENEINCLOSED);
  try {
    if (!waitReadable(0, 0)) return 0;
  } catch (const ZenSocketException&) {
    return 0;
  }
  int count = 0;
  if (::ioctl(socket->getDescriptor(), FIONREAD, &count) != 0) throw ZenSocketException();
  return count;
}

bool ZenSocketIn::waitReadable(int seconds, int milliseconds) {
  if (socket->isInputShutdown()) throw ZenSocketException(ZENEINCLOSED);
  return ZenSocketBase::waitDescriptor(socket->getDescriptor(), false, seconds, milliseconds);
}

void ZenSocketIn::close() { socket->shutdownInput(); }

int ZenSocketIn::read(void* buffer, int size) {
  if (socket->isInputShutdown()) throw ZenSocketException(ZENEINCLOSED);
  // Also keeps a negative size from reaching recv as a huge one.
  if (size <= 0) return 0;
  return transferResult(socket, ::recv(socket->getDescriptor(), buffer, static_cast<size_t>(size), 0));
}

ZenSocketOut::ZenSocketOut(ZenSocket* socket) : socket(socket) {}

bool ZenSocketOut::waitWritable(int seconds, int milliseconds) {
  if (socket->isOutputShutdown()) throw ZenSocketException(ZENEOUTCLOSED);
  return ZenSocketBase::waitDescriptor(socket->getDescriptor(), true, seconds, milliseconds);
}

void ZenSocketOut::flush() {
  if (socket->isOutputShutdown()) throw ZenSocketException(ZENEOUTCLOSED);
}

int ZenSocketOut::write(const void* data, int length) {
  if (socket->isOutputShutdown()) throw ZenSocketException(ZENEOUTCLOSED);
  // Also keeps a negative length from sending memory beyond the data.
  if (length <= 0) return 0;
  // MSG_NOSIGNAL: a peer that is gone gives an error here, never SIGPIPE.
  return transferResult(socket, ::send(socket->getDescriptor(), data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

void ZenSocketOut::close() { socket->shutdownOutput(); }
