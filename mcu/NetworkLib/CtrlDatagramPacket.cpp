/*
 * Writes one control message into a datagram buffer or reads one back, with the packet's length
 * doubling as the serializer's position. Building goes from writeControlMessage through the
 * message's own serialize into writeBytes; reading goes from parseControlMessage through
 * readMessage. Both rewind first, because earlier use may have left the position anywhere. A
 * separate content length marks where reading ends, and readControlMessage turns a
 * SerializerException into a logged drop.
 */
#include "CtrlDatagramPacket.h"

#include "FakeSerializer.h"
#include "MCUMessageRegistry.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <cstring>

uint8_t CtrlDatagramPacket::answerVersion(const MCUMsg& request) { return request.getDatagramVersion(); }

CtrlDatagramPacket::CtrlDatagramPacket(uint8_t* buffer, uint32_t capacity)
    : MultiplexDatagramPacket(buffer, capacity), m_contentLength(1) {
  requireCapacity(headerLength());
  setByteAt(0, first_byte::compose(DatagramType::Control, false, false, 0));
}

CtrlDatagramPacket::CtrlDatagramPacket(const ZenDatagramPacket& received)
    : MultiplexDatagramPacket(received), m_contentLength(received.getLength()) {
  requireLength(headerLength());
}

CtrlDatagramPacket::~CtrlDatagramPacket() = default;

void CtrlDatagramPacket::writeBytes(const void* data, size_t count) {
  const uint32_t position = getLength();
  // Comparing with the room left, rather than adding count to the position, keeps a huge count
  // from wrapping round and passing.
  if (count > getCapacity() - position)
    throw SerializerException(formatString("Control datagram of %u bytes has no room for %zu bytes at offset %u",
                                           getCapacity(), count, position));
  if (count == 0) return;
  std::memcpy(getData() + position, data, count);
  setLength(position + static_cast<uint32_t>(count));
  m_contentLength = std::max(m_contentLength, getLength());
}

void CtrlDatagramPacket::readBytes(void* buffer, size_t count) {
  const uint32_t position = getLength();
  // A skip may leave the position past the content, so that is tested first: with 10 bytes of
  // content and position 12, the subtraction would wrap round to a huge number.
  if (position > m_contentLength || count > m_contentLength - position)
    throw SerializerException(formatString("Control datagram of %u bytes ends before %zu bytes at offset %u",
                                           m_contentLength, count, position));
  if (count == 0) return;
  std::memcpy(buffer, getData() + position, count);
  setLength(position + static_cast<uint32_t>(count));
}

void CtrlDatagramPacket::skip(size_t count) {
  const uint32_t position = getLength();
  if (count > getCapacity() - position)
    throw SerializerException(formatString("Control datagram of %u bytes cannot skip %zu bytes at offset %u",
                                           getCapacity(), count, position));
  setLength(position + static_cast<uint32_t>(count));
}

// The content length is left alone, so bytes written before can be read back from the start.
void CtrlDatagramPacket::rewind() { setLength(1); }

std::optional<uint64_t> CtrlDatagramPacket::remainingBytes() const {
  return getLength() < m_contentLength ? m_contentLength - getLength() : 0;
}

void CtrlDatagramPacket::writeControlMessage(MCUMsg& message) {
  rewind();
  writeU32(message.getId());
  message.serialize(*this);
}

std::shared_ptr<MCUMsg> CtrlDatagramPacket::readControlMessage() {
  try {
    return parseControlMessage();
  } catch (const SerializerException& error) {
    ZENLOG(ZEN_LOG_WARNING, "Dropping a control datagram of %u bytes: %s", m_contentLength, error.what());
    return nullptr;
  }
}

std::shared_ptr<MCUMsg> CtrlDatagramPacket::parseControlMessage() {
  rewind();
  std::shared_ptr<MCUMsg> message;
  readMessage(*this, message);
  if (!message) return nullptr;
  message->setSource(getPeer());
  // Kept with the message so that answerVersion can later reply in the same version.
  message->setDatagramVersion(getVersion());
  return message;
}

uint64_t computeCtrlPacketSize(MCUMsg& message) {
  FakeSerializer counter;
  counter.writeU32(message.getId());
  message.serialize(counter);
  // A count of 13 gives 13 + 8 + 5 = 26, while the datagram takes 14 with byte 0, leaving 12
  // spare.
  const uint64_t count = counter.getCount();
  return count + 8 + count % 8;
}
