#include "MultiplexDatagramPacket.h"

#include "CircularBuffer.h"
#include "ZenHelpers.h"

#include <cassert>

MultiplexDatagramPacket::MultiplexDatagramPacket(uint8_t* buffer, uint32_t capacity)
    : m_data(buffer), m_capacity(capacity), m_length(0) {}

MultiplexDatagramPacket::~MultiplexDatagramPacket() = default;

uint32_t MultiplexDatagramPacket::headerLength() const { return 1; }

uint32_t MultiplexDatagramPacket::getNumber() const { return 0; }

uint8_t MultiplexDatagramPacket::getFragmentIndex() const { return 0; }

bool MultiplexDatagramPacket::isFragmentable() const { return false; }

void MultiplexDatagramPacket::setFragmentIndex(uint8_t) {}

void MultiplexDatagramPacket::setNumber(uint32_t) {}

void MultiplexDatagramPacket::setLength(uint32_t length) {
  if (length <= m_capacity) m_length = length;
}

DatagramType MultiplexDatagramPacket::getType() const { return first_byte::type(bytes()[0]); }

void MultiplexDatagramPacket::setType(DatagramType type) {
  bytes()[0] = static_cast<uint8_t>((bytes()[0] & ~0x03) | static_cast<uint8_t>(type));
}

uint8_t MultiplexDatagramPacket::getVersion() const { return first_byte::version(bytes()[0]); }

void MultiplexDatagramPacket::setVersion(uint8_t version) {
  bytes()[0] = static_cast<uint8_t>((bytes()[0] & 0x0F) | (version & 0x0F) << 4);
}

bool MultiplexDatagramPacket::isFragmentFormat() const { return first_byte::fragmentFormat(bytes()[0]); }

void MultiplexDatagramPacket::setFragmentFormat(bool fragmentFormat) {
  bytes()[0] = static_cast<uint8_t>(fragmentFormat ? bytes()[0] | 0x08 : bytes()[0] & ~0x08);
}

bool MultiplexDatagramPacket::hasMoreFragments() const { return first_byte::moreFragments(bytes()[0]); }

void MultiplexDatagramPacket::setMoreFragments(bool moreFragments) {
  bytes()[0] = static_cast<uint8_t>(moreFragments ? bytes()[0] | 0x04 : bytes()[0] & ~0x04);
}

uint8_t* MultiplexDatagramPacket::getPayload() const { return bytes() + headerLength(); }

uint32_t MultiplexDatagramPacket::getPayloadLength() const {
  const uint32_t header = headerLength();
  return m_length > header ? m_length - header : 0;
}

void MultiplexDatagramPacket::requireCapacity(uint32_t header) const {
  if (m_capacity < header)
    throw DatagramException(
        formatString("A buffer of %u bytes cannot hold a %u-byte datagram header", m_capacity, header));
}

void MultiplexDatagramPacket::requireLength(uint32_t header) const {
  if (m_length < header)
    throw DatagramException(formatString("Datagram of %u bytes is shorter than its %u-byte header", m_length, header));
}

uint16_t MultiplexDatagramPacket::u16At(uint32_t offset) const {
  return static_cast<uint16_t>(bytes()[offset] | bytes()[offset + 1] << 8);
}

void MultiplexDatagramPacket::setU16At(uint32_t offset, uint16_t value) {
  bytes()[offset] = static_cast<uint8_t>(value);
  bytes()[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t MultiplexDatagramPacket::u32At(uint32_t offset) const {
  return uint32_t{bytes()[offset]} | uint32_t{bytes()[offset + 1]} << 8 | uint32_t{bytes()[offset + 2]} << 16 |
         uint32_t{bytes()[offset + 3]} << 24;
}

void MultiplexDatagramPacket::setU32At(uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) bytes()[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void MultiplexDatagramPacket::setRingSlice(const CircularBuffer& ring, uint64_t position) {
  m_ring = &ring;
  m_ringPosition = position;
}

bool MultiplexDatagramPacket::isLive() const { return m_ring == nullptr || m_ring->isLive(m_ringPosition); }

#ifndef NDEBUG
uint8_t* MultiplexDatagramPacket::bytes() const {
  assert(isLive() && "packet used after its ring came back to its bytes");
  return m_data;
}
#endif
