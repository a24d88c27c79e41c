#pragma once

#include "CircularBuffer.h"
#include "ZenDatagramPacket.h"
#include "ZenException.h"

#include <boost/endian/conversion.hpp>

#include <cstdint>

// A datagram too short for its own header, or a buffer too small for the header it must hold.
class DatagramException : public ZenException {
 public:
  using ZenException::ZenException;
};

// Bits 0-1 of byte 0.
enum class DatagramType : uint8_t { Control = 0, Video = 1, Audio = 2, Invalid = 3 };

// Byte 0 of every datagram: bits 0-1 the type, bit 2 more fragments follow, bit 3 the datagram has a fragment
// layout, bits 4-7 the format version.
namespace first_byte {

constexpr uint8_t kMaxVersion = 1;

constexpr uint8_t compose(DatagramType type, bool moreFragments, bool fragmentFormat, uint8_t version) {
  return static_cast<uint8_t>(static_cast<uint8_t>(type) | (moreFragments ? 0x04 : 0) | (fragmentFormat ? 0x08 : 0) |
                              (version & 0x0F) << 4);
}
constexpr DatagramType type(uint8_t byte) { return static_cast<DatagramType>(byte & 0x03); }
constexpr bool moreFragments(uint8_t byte) { return (byte & 0x04) != 0; }
constexpr uint8_t withMoreFragments(uint8_t byte) { return static_cast<uint8_t>(byte | 0x04); }
constexpr bool fragmentFormat(uint8_t byte) { return (byte & 0x08) != 0; }
constexpr uint8_t version(uint8_t byte) { return static_cast<uint8_t>(byte >> 4); }
// Of the same version and type, which give a packet's class.
constexpr bool sameClass(uint8_t a, uint8_t b) { return ((a ^ b) & 0xF3) == 0; }
// What a receiver accepts: a known type in a version it speaks.
constexpr bool isValid(uint8_t byte) { return version(byte) <= kMaxVersion && type(byte) != DatagramType::Invalid; }

}  // namespace first_byte

// The common base of every datagram packet: a datagram packet that lends bytes it does not own, so copies share
// them. Packets are built over slices of the packet manager's preallocated rings, or over the bytes a datagram
// was received into, so making one never allocates packet memory and the bytes stay valid only as long as their
// buffer does. The peer is the datagram's: where it goes, or where it came from.
//
// A packet over a ring slice is valid until the ring comes back to the slice (CircularBuffer): whoever keeps one
// must be done with its bytes by then. The packet knows its slice, so isLive tells, and in debug builds every
// access to the bytes of a packet whose slice was handed out again fails an assertion.
class MultiplexDatagramPacket : public ZenDatagramPacket {
 public:
  // A view of capacity bytes at buffer, with length 0. Writes nothing.
  MultiplexDatagramPacket(uint8_t* buffer, uint32_t capacity);
  // A view of the received datagram's bytes (owned by it or lent to it), with its length and its sender. A ring
  // slice is not carried over: the receiver that knows it records it with setRingSlice.
  explicit MultiplexDatagramPacket(const ZenDatagramPacket& received);
  ~MultiplexDatagramPacket() override;

  MultiplexDatagramPacket(const MultiplexDatagramPacket&) = default;
  MultiplexDatagramPacket& operator=(const MultiplexDatagramPacket&) = default;

  // Bytes before the payload.
  virtual uint32_t headerLength() const;
  virtual uint32_t getNumber() const;
  virtual uint8_t getFragmentIndex() const;
  // Whether sending may split the packet into fragments.
  virtual bool isFragmentable() const;
  virtual void setFragmentIndex(uint8_t index);
  virtual void setNumber(uint32_t number);

  // The bytes, checked in debug builds (hides the unchecked accessor of the base).
  uint8_t* getData() const { return bytes(); }

  DatagramType getType() const { return first_byte::type(byteAt(0)); }
  void setType(DatagramType type);
  uint8_t getVersion() const { return first_byte::version(byteAt(0)); }
  // Keeps bits 0-3.
  void setVersion(uint8_t version);
  bool isFragmentFormat() const { return first_byte::fragmentFormat(byteAt(0)); }
  void setFragmentFormat(bool fragmentFormat);
  bool hasMoreFragments() const { return first_byte::moreFragments(byteAt(0)); }
  void setMoreFragments(bool moreFragments);

  uint8_t* getPayload() const { return getData() + headerLength(); }
  // 0 when the length does not even cover the header.
  uint32_t getPayloadLength() const {
    const uint32_t header = headerLength();
    return getLength() > header ? getLength() - header : 0;
  }

  // Records the ring slice the bytes lie in, handed out at that ring position; copies keep it.
  void setRingSlice(const CircularBuffer& ring, uint64_t position) { m_slice = RingSlice(ring, position); }
  const RingSlice& getRingSlice() const { return m_slice; }
  // False once the ring has handed the bytes out again; always true for a buffer that is not a ring slice.
  bool isLive() const { return m_slice.isLive(); }

 protected:
  // Throws DatagramException unless the capacity holds a header of that many bytes.
  void requireCapacity(uint32_t header) const;
  // Throws DatagramException unless the received length covers a header of that many bytes.
  void requireLength(uint32_t header) const { requireLength(*this, header); }
  // Inline: every received datagram passes here.
  static void requireLength(const ZenDatagramPacket& received, uint32_t header) {
    if (received.getLength() < header) throwShorterThanHeader(received.getLength(), header);
  }

  uint8_t byteAt(uint32_t offset) const { return getData()[offset]; }
  void setByteAt(uint32_t offset, uint8_t value) { getData()[offset] = value; }
  uint16_t u16At(uint32_t offset) const { return boost::endian::load_little_u16(getData() + offset); }
  void setU16At(uint32_t offset, uint16_t value);
  uint32_t u32At(uint32_t offset) const;
  void setU32At(uint32_t offset, uint32_t value);

 private:
  [[noreturn]] static void throwShorterThanHeader(uint32_t length, uint32_t header);

  // Every access to the bytes goes through here, where debug builds check that they are still the packet's.
#ifdef NDEBUG
  uint8_t* bytes() const { return ZenDatagramPacket::getData(); }
#else
  uint8_t* bytes() const;
#endif

  RingSlice m_slice;
};
