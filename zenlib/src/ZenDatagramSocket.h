#pragma once

#include "ZenDatagramPacket.h"
#include "ZenInet.h"
#include "ZenPeerAddress.h"
#include "ZenSocketBase.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A UDP socket, bound from construction on. Unconnected, it sends each packet to the packet's peer and
// reports the sender of each received packet; connected, it talks to its one peer only. An IPv6 socket is
// dual-stack: IPv4 senders appear as ::ffff:a.b.c.d together with their IPv4 twin, so a reply to a
// received packet's peer goes back through the same socket. Every operation of a closed socket throws
// code 10002. No lock is taken: the system serialises concurrent sends and receives, and the owner keeps
// close apart from them.
class ZenDatagramSocket : public ZenSocketBase {
 public:
  static constexpr size_t kMaxReceivedAtOnce = 64;

  // Creates the descriptor in the family the network allows (IPv6 when asked and possible) and binds it to
  // the wildcard address and the port (0: one the system chooses). A failure leaves nothing open.
  ZenDatagramSocket(uint16_t localPort, bool ipv6);
  ~ZenDatagramSocket() override;

  // Only the constructor binds: an open socket refuses with 10000.
  void bind(const ZenInet& address, uint16_t port) override;
  // A second close does nothing.
  void close() override;
  // Connects to the first address of the socket's family the system has a route to. A socket on the
  // wildcard address then takes the addresses of the interfaces that route to the target as its local
  // address; its port stays its own. A failure leaves the socket unconnected.
  void connect(const ZenInet& target, uint16_t port) override;
  // Back to unconnected, on the same local port.
  virtual void disconnect();
  // Nothing to forget here; a socket that keeps state per peer drops that peer's.
  virtual void forgetPeer(const ZenPeerAddress& peer);
  // Whether a datagram can be read within the time.
  virtual bool isAvailable(int milliseconds);
  // Reads one datagram into the packet's buffer, cut to its capacity; the packet's length becomes the
  // count and its peer the sender (the connected peer when connected). Fails once the time-out passes.
  virtual void receive(ZenDatagramPacket& packet);
  // Reads one datagram as receive does, then those already waiting behind it, up to one per packet, in one
  // system call; returns how many packets it filled (at least 1, at most kMaxReceivedAtOnce).
  virtual size_t receiveSeveral(std::span<ZenDatagramPacket* const> packets);
  // Sends the packet's used bytes to its peer, or to the connected peer (the packet's is then ignored);
  // the peer must have an address of the socket's family. Returns the count sent.
  virtual int send(const ZenDatagramPacket& packet);

  // Receive and send time-out of the blocking calls.
  void setTimeout(int milliseconds);
  void setReceiveBufferSize(int bytes);
  void setSendBufferSize(int bytes);

 protected:
  // Throws 10002 once the socket is closed.
  void checkOpen() const;
  // Sends the bytes as one datagram, never raising SIGPIPE: to the connected peer, else to the address and
  // port in the socket's family. Failures name the protocol ("Unable to send %s data to ...").
  int sendDatagram(const void* bytes, size_t count, const ZenInet& address, uint16_t port, const char* protocol);
  // Reads one datagram of at most capacity bytes and returns its count; the sender is the connected peer
  // when connected. Failures name the protocol ("Unable to receive %s data from ...").
  size_t receiveDatagram(void* buffer, size_t capacity, ZenInet& sender, uint16_t& senderPort, const char* protocol);

  bool closed = true;
  bool connected = false;
  bool bound = false;
  // The connected peer; empty while unconnected.
  ZenInet peerAddress;
  uint16_t peerPort = 0;

 private:
  void setOption(int option, const void* value, socklen_t size);
};
