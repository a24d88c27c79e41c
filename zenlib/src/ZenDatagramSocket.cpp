/*
 * Sends and receives UDP datagrams over one descriptor that is bound from construction and can be
 * tied to a single peer. The connected flag steers the traffic: with a peer, send and recv are
 * used and the stored peer is reported as the sender; without one, each datagram carries its own
 * address. connect borrows throw-away probes to find a routable target address and this host's own
 * addresses. The public operations call checkOpen first, while sendDatagram and receiveDatagram
 * leave that to their callers. System errors surface as exceptions.
 */
#include "ZenDatagramSocket.h"

#include "ZenConnectProbe.h"
#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenSocket.h"
#include "ZenSocketErrorTable.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Has no effect on how long connect takes: tryToConnect waits only for stream probes, and these
// are datagram ones.
constexpr int kConnectTimeoutMs = 1000;
constexpr const char* kUdp = "UDP";

}  // namespace

ZenDatagramSocket::ZenDatagramSocket(uint16_t localPort, bool ipv6) : ZenSocketBase(ipv6) {
  createDescriptor(false);
  // Must precede bind, whose checkOpen would otherwise throw ZENECLOSED.
  closed = false;
  try {
    bind(ZenInet(0u), localPort);
  } catch (...) {
    // The destructor of this class does not run when its constructor throws, so the descriptor is
    // given back here.
    close();
    throw;
  }
}

ZenDatagramSocket::~ZenDatagramSocket() { ZenDatagramSocket::close(); }

void ZenDatagramSocket::checkOpen() const {
  if (closed) throw ZenSocketException(ZENECLOSED);
}

void ZenDatagramSocket::bind(const ZenInet& address, uint16_t port) {
  checkOpen();
  // The constructor has already bound the socket, so a further bind while it is open ends here.
  if (bound) throw ZenSocketException(ZENEBOUND);
  ZenSocketBase::bind(address, port);
  // Set only after the base class succeeded; a failed bind leaves the flag false.
  bound = true;
}

void ZenDatagramSocket::close() {
  // A second close does nothing, which lets the destructor follow an explicit one.
  if (closed || descriptor < 0) return;
  ::close(descriptor);
  descriptor = -1;
  closed = true;
  connected = false;
  bound = false;
  peerAddress = ZenInet();
  peerPort = 0;
  // So that the local address is refused as well.
  state = StateClosed;
}

void ZenDatagramSocket::connect(const ZenInet& target, uint16_t port) {
  checkOpen();
  if (connected) throw ZenSocketException(ZENECONNECTED);

  // A datagram probe only asks the system for a route: it succeeds at once or not at all.
  const ZenConnectProbeList probes = ZenSocket::tryToConnect(target, port, false, kConnectTimeoutMs);
  sockaddr_storage address{};
  socklen_t length = 0;
  // Only a probe of this socket's own family will do: an IPv4 socket cannot use a target that is
  // reachable over IPv6 alone.
  if (!ZenSocket::findProbe(probes, ipv6, address, length)) throw ZenException("Unable to a find a valid IP");
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // Saved at once, because building the text may change errno.
    const int errorNumber = errno;
    const std::string text = ipv6 ? target.getIPv6String() : target.getIPv4String();
    throwSocketError(errorNumber, formatString("Unable to connect to %s:%hu", text.c_str(), port));
  }
  connected = true;
  // Kept because receiving on a connected socket reports this address instead of asking the system
  // for the sender.
  peerAddress = target;
  peerPort = port;

  // The socket is bound since construction; only one on the wildcard learns its private addresses.
  if (localAddress.getIPv4() != 0) return;
  // The probes know the addresses that route to the target; the port is this socket's own, not a probe's.
  const uint16_t ownPort = localPort;
  // Also overwrites localPort with the port of a probe that is already closed, hence the copy
  // before and the restore after.
  ZenSocket::applyProbeAddresses(probes, localAddress, localPort);
  localPort = ownPort;
  if (localAddress.hasIPv4() && localAddress.hasIPv6()) {
    ZENLOG(ZEN_LOG_DEBUG, "Private IPv4 %s, IPv6 %s", localAddress.getIPv4String().c_str(),
           localAddress.getIPv6String().c_str());
  } else if (localAddress.hasIPv4()) {
    ZENLOG(ZEN_LOG_DEBUG, "Private IPv4 %s", localAddress.getIPv4String().c_str());
  } else if (localAddress.hasIPv6()) {
    ZENLOG(ZEN_LOG_DEBUG, "Private IPv6 %s", localAddress.getIPv6String().c_str());
  } else {
    ZENLOG(ZEN_LOG_DEBUG, "No private found");
  }
}

void ZenDatagramSocket::disconnect() {
  checkOpen();
  if (!connected) throw ZenSocketException(ZENENOTCONNECTED);
  sockaddr unspecified{};
  // Connecting a datagram socket to an address of no family dissolves its association; the
  // descriptor stays open.
  unspecified.sa_family = AF_UNSPEC;
  if (::connect(descriptor, &unspecified, sizeof(unspecified)) != 0) throw ZenSocketException("Unable to disconnect");
  connected = false;
  peerAddress = ZenInet();
  peerPort = 0;

  // Linux releases a port the system chose at bind time when the association is dissolved, which would
  // leave the socket deaf until its next send picks another one: take the same port back.
  ZenInet current;
  uint16_t currentPort = 0;
  readLocalAddress(descriptor, current, currentPort);
  // A port other than 0 means the binding survived, and binding again would fail.
  if (currentPort != 0) return;
  sockaddr_storage wildcard;
  // Uses the remembered localPort, not currentPort, which is 0 here and would make the system
  // choose a new port.
  const int wildcardLength = ZenInet(0u).toSockAddress(wildcard, localPort, ipv6);
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&wildcard), static_cast<socklen_t>(wildcardLength)) != 0) {
    throw ZenSocketException("Unable to disconnect");
  }
}

// Nothing is kept per sender here, so there is nothing to drop; a connected peer stays connected.
void ZenDatagramSocket::forgetPeer(const ZenPeerAddress&) {}

bool ZenDatagramSocket::isAvailable(int milliseconds) {
  checkOpen();
  return waitDescriptor(descriptor, false, 0, milliseconds);
}

void ZenDatagramSocket::receive(ZenDatagramPacket& packet) {
  checkOpen();
  ZenInet sender;
  uint16_t senderPort = 0;
  // The bytes land directly in the packet's buffer. A datagram longer than the capacity is cut and
  // its remainder lost, so the count always fits and setLength accepts it.
  const size_t count = receiveDatagram(packet.getData(), packet.getCapacity(), sender, senderPort, kUdp);
  packet.setLength(static_cast<uint32_t>(count));
  packet.setAddress(sender);
  packet.setPort(senderPort);
}

// Fills the packets from the front and returns how many were filled; those after that keep their
// old length and peer.
size_t ZenDatagramSocket::receiveSeveral(std::span<ZenDatagramPacket* const> packets) {
  checkOpen();
  // The arrays below have a fixed size, so packets beyond kMaxReceivedAtOnce are left for another
  // call. An empty span returns 0 without blocking.
  const size_t count = std::min(packets.size(), kMaxReceivedAtOnce);
  if (count == 0) return 0;
  // Cleared because the header fields not set below, such as the control data, must be null or
  // zero. The other two arrays are filled before they are read.
  std::array<mmsghdr, kMaxReceivedAtOnce> messages{};
  std::array<iovec, kMaxReceivedAtOnce> buffers;
  std::array<sockaddr_storage, kMaxReceivedAtOnce> senders;
  for (size_t index = 0; index < count; ++index) {
    buffers[index] = {packets[index]->getData(), packets[index]->getCapacity()};
    msghdr& header = messages[index].msg_hdr;
    // The headers hold pointers into the local arrays, so these must stay in place until recvmmsg
    // returns.
    header.msg_iov = &buffers[index];
    header.msg_iovlen = 1;
    header.msg_name = &senders[index];
    // Read by the system as the room for the address and overwritten with its real size, so it is
    // set for each message.
    header.msg_namelen = sizeof(sockaddr_storage);
  }
  // Blocks for the first datagram only, under the receive time-out as receive does.
  const int received = ::recvmmsg(descriptor, messages.data(), static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
  if (received < 0) {
    const int errorNumber = errno;
    throwSocketError(errorNumber, formatString("Unable to receive %s data from %s socket", kUdp,
                                               connected ? "connected" : "disconnected"));
  }
  for (size_t index = 0; index < static_cast<size_t>(received); ++index) {
    ZenDatagramPacket& packet = *packets[index];
    packet.setLength(messages[index].msg_len);
    // The system delivers only the peer's datagrams to a connected socket, so the stored peer is
    // the sender and no address is parsed.
    if (connected) {
      packet.setAddress(peerAddress);
      packet.setPort(peerPort);
      continue;
    }
    ZenInet address;
    uint16_t port = 0;
    if (address.fromSockAddress(senders[index], port) == 0) throwSocketError(0, "Unable to parse sock address");
    packet.setAddress(address);
    packet.setPort(port);
  }
  return static_cast<size_t>(received);
}

int ZenDatagramSocket::send(const ZenDatagramPacket& packet) {
  checkOpen();
  return sendDatagram(packet.getData(), packet.getLength(), packet.getAddress(), packet.getPort(), kUdp);
}

int ZenDatagramSocket::sendDatagram(const void* bytes, size_t count, const ZenInet& address, uint16_t port,
                                    const char* protocol) {
  // The address and port arguments are ignored here: the datagram goes to the connected peer, even
  // if the packet names another.
  if (connected) {
    // MSG_NOSIGNAL makes a broken connection come back as an error instead of raising SIGPIPE,
    // which would end the process by default.
    const ssize_t sent = ::send(descriptor, bytes, count, MSG_NOSIGNAL);
    if (sent < 0) {
      const int errorNumber = errno;
      throwSocketError(errorNumber, formatString("Unable to send %s data to connected socket", protocol));
    }
    return static_cast<int>(sent);
  }
  sockaddr_storage destination;
  const int length = address.toSockAddress(destination, port, ipv6);
  const ssize_t sent = ::sendto(descriptor, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination),
                                static_cast<socklen_t>(length));
  if (sent < 0) {
    const int errorNumber = errno;
    throwSocketError(errorNumber, formatString("Unable to send %s data to disconnected socket", protocol));
  }
  return static_cast<int>(sent);
}

// Returns the byte count, which may be 0 because UDP allows empty datagrams. sender and senderPort
// are written only on success.
size_t ZenDatagramSocket::receiveDatagram(void* buffer, size_t capacity, ZenInet& sender, uint16_t& senderPort,
                                          const char* protocol) {
  if (connected) {
    const ssize_t count = ::recv(descriptor, buffer, capacity, 0);
    if (count < 0) {
      const int errorNumber = errno;
      throwSocketError(errorNumber, formatString("Unable to receive %s data from connected socket", protocol));
    }
    sender = peerAddress;
    senderPort = peerPort;
    return static_cast<size_t>(count);
  }
  sockaddr_storage from{};
  socklen_t fromLength = sizeof(from);
  const ssize_t count = ::recvfrom(descriptor, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (count < 0) {
    const int errorNumber = errno;
    throwSocketError(errorNumber, formatString("Unable to receive %s data from disconnected socket", protocol));
  }
  // A fresh value: the sender's family alone decides what it holds.
  ZenInet address;
  uint16_t port = 0;
  if (address.fromSockAddress(from, port) == 0) throwSocketError(0, "Unable to parse sock address");
  sender = std::move(address);
  senderPort = port;
  return static_cast<size_t>(count);
}

// Handles options of the SOL_SOCKET level only; those of IP or UDP need another level.
void ZenDatagramSocket::setOption(int option, const void* value, socklen_t size) {
  checkOpen();
  if (::setsockopt(descriptor, SOL_SOCKET, option, value, size) != 0) throw ZenSocketException();
}

void ZenDatagramSocket::setTimeout(int milliseconds) {
  // Splits into seconds and microseconds: 2500 ms gives 2 s and 500000 µs. A value of 0 turns the
  // time-out off, so calls block without limit.
  const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setOption(SO_RCVTIMEO, &timeout, sizeof(timeout));
  setOption(SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// Linux doubles the requested size for its own bookkeeping and limits it by a system setting, so
// the size in effect can differ.
void ZenDatagramSocket::setReceiveBufferSize(int bytes) { setOption(SO_RCVBUF, &bytes, sizeof(bytes)); }

void ZenDatagramSocket::setSendBufferSize(int bytes) { setOption(SO_SNDBUF, &bytes, sizeof(bytes)); }
