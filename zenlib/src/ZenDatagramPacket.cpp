/*
 * Manages a datagram's bytes, where ownedBuffer alone decides whether a copy gets its own memory
 * or shares the lender's.
 */
#include "ZenDatagramPacket.h"

#include <cstring>

ZenDatagramPacket::ZenDatagramPacket(uint32_t capacity) : capacity(capacity) {
  if (capacity == 0) return;
  ownedBuffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  data = ownedBuffer.get();
}

ZenDatagramPacket::ZenDatagramPacket(const ZenInet& peerAddress, uint16_t peerPort, uint32_t capacity)
    : ZenDatagramPacket(ZenPeerAddress(peerAddress, peerPort), capacity) {}

ZenDatagramPacket::ZenDatagramPacket(const ZenPeerAddress& peer, uint32_t capacity) : capacity(capacity), peer(peer) {
  if (capacity == 0) return;
  ownedBuffer = std::make_unique<uint8_t[]>(capacity);
  data = ownedBuffer.get();
}

ZenDatagramPacket::ZenDatagramPacket(const ZenDatagramPacket& other)
    : data(other.data),
      capacity(other.capacity),
      length(other.length),
      peer(other.peer) {
  if (!other.ownedBuffer) return;
  ownedBuffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  data = ownedBuffer.get();
  // Only the used bytes are copied; the rest of the new buffer, up to the capacity, is
  // uninitialised.
  std::memcpy(data, other.data, length);
}

ZenDatagramPacket& ZenDatagramPacket::operator=(const ZenDatagramPacket& other) {
  if (this == &other) return *this;
  // Copied first, so that a failed allocation leaves this packet as it was. Moving ownedBuffer
  // does not move the bytes, so copy.data still points at them.
  ZenDatagramPacket copy(other);
  ownedBuffer = std::move(copy.ownedBuffer);
  data = copy.data;
  capacity = copy.capacity;
  length = copy.length;
  peer = copy.peer;
  return *this;
}

ZenDatagramPacket::~ZenDatagramPacket() = default;

void ZenDatagramPacket::setData(const void* source, uint32_t count, uint32_t offset) {
  // Summed in 64 bits, so that a huge offset cannot wrap around into the buffer.
  if (uint64_t{offset} + count > capacity || source == nullptr || data == nullptr) return;
  std::memcpy(data + offset, source, count);
  // Cannot wrap, as the sum is within the capacity. With length 10, 3 bytes at offset 4 leave it
  // at 10, while 5 bytes at offset 8 make it 13.
  if (offset + count > length) length = offset + count;
}
