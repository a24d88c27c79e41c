/*
 * Gives datagram packets a view over bytes they do not own, along with the shared handling of byte
 * 0 and of little-endian fields. The virtual functions here are the defaults of a packet with a
 * one-byte header, no number and no fragments; packet classes with more header override them.
 */
#include "MultiplexDatagramPacket.h"

#include "ZenHelpers.h"

#include <boost/endian/conversion.hpp>

#include <cassert>

// The false tells the base that the buffer is lent.
MultiplexDatagramPacket::MultiplexDatagramPacket(uint8_t* buffer, uint32_t capacity) : ZenDatagramPacket(0) {
  setBuffer(buffer, capacity, false);
}

// Shares the received bytes instead of copying them, so the received buffer must outlive this
// packet.
MultiplexDatagramPacket::MultiplexDatagramPacket(const ZenDatagramPacket& received) : ZenDatagramPacket(0) {
  setBuffer(received.getData(), received.getCapacity(), false);
  setLength(received.getLength());
  setPeer(received.getPeer());
}

MultiplexDatagramPacket::~MultiplexDatagramPacket() = default;

uint32_t MultiplexDatagramPacket::headerLength() const { return 1; }

uint32_t MultiplexDatagramPacket::getNumber() const { return 0; }

uint8_t MultiplexDatagramPacket::getFragmentIndex() const { return 0; }

bool MultiplexDatagramPacket::isFragmentable() const { return false; }

void MultiplexDatagramPacket::setFragmentIndex(uint8_t) {}

void MultiplexDatagramPacket::setNumber(uint32_t) {}

// Each of these four setters rebuilds byte 0 from the bits already in it, so the byte must hold a
// meaningful value first. Setting Audio on 0x19 (version 1, fragment layout, Video) gives 0x1A.
void MultiplexDatagramPacket::setType(DatagramType type) {
  setByteAt(0, first_byte::compose(type, hasMoreFragments(), isFragmentFormat(), getVersion()));
}

void MultiplexDatagramPacket::setVersion(uint8_t version) {
  setByteAt(0, first_byte::compose(getType(), hasMoreFragments(), isFragmentFormat(), version));
}

void MultiplexDatagramPacket::setFragmentFormat(bool fragmentFormat) {
  setByteAt(0, first_byte::compose(getType(), hasMoreFragments(), fragmentFormat, getVersion()));
}

void MultiplexDatagramPacket::setMoreFragments(bool moreFragments) {
  setByteAt(0, first_byte::compose(getType(), moreFragments, isFragmentFormat(), getVersion()));
}

// For packets about to be written; requireLength is the matching check for received ones.
void MultiplexDatagramPacket::requireCapacity(uint32_t header) const {
  if (getCapacity() < header)
    throw DatagramException(
        formatString("A buffer of %u bytes cannot hold a %u-byte datagram header", getCapacity(), header));
}

void MultiplexDatagramPacket::throwShorterThanHeader(uint32_t length, uint32_t header) {
  throw DatagramException(formatString("Datagram of %u bytes is shorter than its %u-byte header", length, header));
}

void MultiplexDatagramPacket::setU16At(uint32_t offset, uint16_t value) {
  boost::endian::store_little_u16(getData() + offset, value);
}

uint32_t MultiplexDatagramPacket::u32At(uint32_t offset) const {
  return boost::endian::load_little_u32(getData() + offset);
}

void MultiplexDatagramPacket::setU32At(uint32_t offset, uint32_t value) {
  boost::endian::store_little_u32(getData() + offset, value);
}

#ifndef NDEBUG
// Debug builds only; release builds use the unchecked inline version from the header.
uint8_t* MultiplexDatagramPacket::bytes() const {
  assert(isLive() && "packet used after its ring came back to its bytes");
  return ZenDatagramPacket::getData();
}
#endif
