#pragma once

#include "ZenInet.h"
#include "ZenPeerAddress.h"

#include <cstdint>
#include <memory>

// One UDP datagram and its peer: the receiver of a packet to send, the sender of a received one. The bytes
// are either owned (allocated by the packet, freed with it) or lent (the caller's memory, which must outlive
// the packet). The datagram packet classes of the conference layer derive from it, over lent memory.
class ZenDatagramPacket {
 public:
  // An owned buffer of that many bytes, not cleared; capacity 0 gives no buffer at all (not owned).
  explicit ZenDatagramPacket(uint32_t capacity);
  // An owned buffer cleared to zero (none for capacity 0), addressed to the peer.
  ZenDatagramPacket(const ZenInet& peerAddress, uint16_t peerPort, uint32_t capacity);
  ZenDatagramPacket(const ZenPeerAddress& peer, uint32_t capacity);
  // A packet that owns its bytes gives the copy a buffer of its own holding the used bytes; a packet that
  // lends them (or has none) gives the copy the same memory, lent.
  ZenDatagramPacket(const ZenDatagramPacket& other);
  // The same as copying.
  ZenDatagramPacket& operator=(const ZenDatagramPacket& other);
  virtual ~ZenDatagramPacket();

  // The bytes stay writable through a const packet: it is a view, not their owner in the const sense.
  uint8_t* getData() const { return data; }
  uint32_t getCapacity() const { return capacity; }
  uint32_t getLength() const { return length; }
  // Ignored when the length exceeds the capacity.
  void setLength(uint32_t newLength) {
    if (newLength <= capacity) length = newLength;
  }

  // The peer keeps the first address of each family, all that a datagram is sent to or comes from.
  ZenInet getAddress() const { return ZenInet(peer); }
  void setAddress(const ZenInet& address) { peer = ZenPeerAddress(address, peer.getPort()); }
  uint16_t getPort() const { return peer.getPort(); }
  void setPort(uint16_t port) { peer.setPort(port); }
  const ZenPeerAddress& getPeer() const { return peer; }
  void setPeer(const ZenPeerAddress& newPeer) { peer = newPeer; }

  // Lends the caller's memory to a packet that owns no buffer (ignored by one that does). The length becomes
  // the capacity when full is set, 0 otherwise.
  void setBuffer(uint8_t* buffer, uint32_t bufferCapacity, bool full) {
    if (ownedBuffer) return;
    data = buffer;
    capacity = bufferCapacity;
    length = full ? bufferCapacity : 0;
  }
  // Copies count bytes to the offset and grows the length to cover them. Does nothing when they would not
  // fit the capacity, or when there is no source or no buffer.
  void setData(const void* source, uint32_t count, uint32_t offset);

 private:
  // Set only while the packet owns its buffer; data then points into it.
  std::unique_ptr<uint8_t[]> ownedBuffer;
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;
  // Fixed size, so that making a packet never allocates for its peer.
  ZenPeerAddress peer;
};
