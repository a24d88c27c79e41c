#include "MultiplexDatagramPacket.h"

#include "ZenHelpers.h"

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

DatagramType MultiplexDatagramPacket::getType() const { return first_byte::type(m_data[0]); }

void MultiplexDatagramPacket::setType(DatagramType type) {
  m_data[0] = static_cast<uint8_t>((m_data[0] & ~0x03) | static_cast<uint8_t>(type));
}

uint8_t MultiplexDatagramPacket::getVersion() const { return first_byte::version(m_data[0]); }

void MultiplexDatagramPacket::setVersion(uint8_t version) {
  m_data[0] = static_cast<uint8_t>((m_data[0] & 0x0F) | (version & 0x0F) << 4);
}

bool MultiplexDatagramPacket::isFragmentFormat() const { return first_byte::fragmentFormat(m_data[0]); }

void MultiplexDatagramPacket::setFragmentFormat(bool fragmentFormat) {
  m_data[0] = static_cast<uint8_t>(fragmentFormat ? m_data[0] | 0x08 : m_data[0] & ~0x08);
}

bool MultiplexDatagramPacket::hasMoreFragments() const { return first_byte::moreFragments(m_data[0]); }

void MultiplexDatagramPacket::setMoreFragments(bool moreFragments) {
  m_data[0] = static_cast<uint8_t>(moreFragments ? m_data[0] | 0x04 : m_data[0] & ~0x04);
}

uint8_t* MultiplexDatagramPacket::getPayload() const { return m_data + headerLength(); }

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
  return static_cast<uint16_t>(m_data[offset] | m_data[offset + 1] << 8);
}

void MultiplexDatagramPacket::setU16At(uint32_t offset, uint16_t value) {
  m_data[offset] = static_cast<uint8_t>(value);
  m_data[offset + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t MultiplexDatagramPacket::u32At(uint32_t offset) const {
  return uint32_t{m_data[offset]} | uint32_t{m_data[offset + 1]} << 8 | uint32_t{m_data[offset + 2]} << 16 |
         uint32_t{m_data[offset + 3]} << 24;
}

void MultiplexDatagramPacket::setU32At(uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) m_data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
