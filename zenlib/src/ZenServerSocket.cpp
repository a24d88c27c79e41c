/*
 * Binds a TCP descriptor, listens on it and wraps accepted connections in ZenSocket objects.
 * accept works in two steps: acceptDescriptor obtains the raw descriptor and attachAccepted moves
 * it into a socket with this listener's settings. The state guards the order of calls: listening
 * is refused once bound, and waiting for a client is refused before that or after close.
 */
#include "ZenServerSocket.h"

#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <cerrno>

#include <unistd.h>

namespace {

constexpr int kDefaultBacklog = 128;

}  // namespace

ZenServerSocket::ZenServerSocket(uint16_t port) : ZenSocketBase(false) {
  createDescriptor(true);
  state = StateCreated;
  try {
    bind(ZenInet(0u), port);
  } catch (const ZenSocketException&) {
    // A constructor that throws gets no destructor call of its own class, so the descriptor must
    // be closed here.
    close();
    throw;
  }
}

ZenServerSocket::~ZenServerSocket() {
  if (descriptor < 0) return;
  ZENLOG(ZEN_LOG_ERROR, "Socket not closed in ~ZenServerSocket(). Please call close() before to avoid problems");
  ZenServerSocket::close();
}

void ZenServerSocket::bind(const ZenInet& address, uint16_t port) { listen(address, port, kDefaultBacklog); }

void ZenServerSocket::listen(const ZenInet& address, uint16_t port, int backlog) {
  // Relies on the numeric order of the states. A failed bind leaves StateBinding, which passes, so
  // listen can be tried again.
  if (state >= StateBound && state <= StateConnected) throw ZenSocketException(ZENEBOUND);
  ZenSocketBase::bind(address, port);
  if (::listen(descriptor, backlog) != 0) {
    const int errorNumber = errno;
    const std::string text = ipv6 ? address.getIPv6String() : address.getIPv4String();
    throwSocketError(errorNumber, formatString("Unable to listen on %s:%u", text.c_str(), port));
  }
  state = StateListening;
}

// The new ZenSocket starts without a descriptor, so nothing needs closing if the accept fails.
std::unique_ptr<ZenSocket> ZenServerSocket::accept() {
  auto socket = std::make_unique<ZenSocket>();
  sockaddr_storage peer{};
  const int accepted = acceptDescriptor(peer);
  attachAccepted(*socket, accepted, peer, StateConnected);
  return socket;
}

int ZenServerSocket::acceptDescriptor(sockaddr_storage& peer) {
  socklen_t length = sizeof(peer);
  const int accepted = ::accept(descriptor, reinterpret_cast<sockaddr*>(&peer), &length);
  if (accepted < 0) throw ZenSocketException("Unable to accept");
  if (localAddress.getIPv4() == 0) {
    // No object owns the accepted descriptor yet, so a failure here must close it or it would
    // leak.
    try {
      readLocalAddress(accepted, localAddress, localPort);
    } catch (const ZenSocketException&) {
      ::close(accepted);
      throw;
    }
  }
  return accepted;
}

void ZenServerSocket::attachAccepted(ZenSocket& socket, int accepted, const sockaddr_storage& peer,
                                     uint32_t acceptedState) {
  // From here the socket owns the descriptor: destroying it closes the connection.
  socket.descriptor = accepted;
  socket.localAddress = localAddress;
  socket.localPort = localPort;
  socket.blocking = blocking;
  // Linux gives an accepted descriptor the default blocking mode, whatever the listener's.
  if (!blocking) setDescriptorBlocking(accepted, false);
  socket.ipv6 = ipv6;
  if (socket.peerAddress.fromSockAddress(peer, socket.peerPort) == 0) {
    throwSocketError(0, "Unable to parse sock address");
  }
  // Set last: if a step above throws, the socket is not marked connected, yet its destructor still
  // closes the connection, because ZenSocket::close goes by the descriptor.
  socket.state = acceptedState;
}

bool ZenServerSocket::waitForClient(int seconds, int milliseconds) {
  switch (state) {
    case StateNone:
    case StateClosed:
      throw ZenSocketException(ZENECLOSED);
    case StateCreated:
    case StateBinding:
      throw ZenSocketException(ZENENOTBOUND);
    default:
      // A pending connection makes a listening descriptor readable, hence the wait for reading.
      return waitDescriptor(descriptor, false, seconds, milliseconds);
  }
}

void ZenServerSocket::close() {
  // Makes a second close harmless.
  if (state == StateNone || state == StateClosed) return;
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
  state = StateClosed;
}
