/*
 * Reads and writes the header fields of video datagrams in place, so a value set here is at once
 * part of the bytes to be sent. The flag queries of the base class all go through the virtual
 * getFlags, and each version decides where flags, port and number lie. Constructors over a buffer
 * check the capacity and then write byte 0, while those over a received datagram check the
 * received length and write nothing. The shared version-1 class does neither: its two derived
 * layouts do both, because their headers differ in length.
 */
#include "VideoDatagramPacket.h"

#include <boost/endian/conversion.hpp>

namespace {

constexpr uint8_t kKeyFrameFlag = 0x01;
constexpr uint8_t kFlag1 = 0x02;
constexpr uint8_t kFlag2 = 0x04;

constexpr uint32_t kV0PortOffset = 1;
constexpr uint32_t kV0FlagsOffset = 2;
constexpr uint32_t kV0NumberOffset = 3;
constexpr uint32_t kV0HeaderLength = 7;

// Taken from the header file so that these accessors and the inline readers there work from one
// layout.
constexpr uint32_t kV1PortAndFlagsOffset = video_v1_layout::kPortAndFlagsOffset;
// 0x03, the low two bits of byte 1. The complement, 0xFC, covers the port.
constexpr uint8_t kV1FlagBits = kKeyFrameFlag | kFlag1;
constexpr uint32_t kV1PortShift = video_v1_layout::kPortShift;
constexpr uint32_t kV1NumberOffset = video_v1_layout::kNumberOffset;
constexpr uint32_t kV1NoFragmentHeaderLength = 4;
constexpr uint32_t kV1FragmentIndexOffset = video_v1_layout::kFragmentIndexOffset;
constexpr uint32_t kV1FragmentHeaderLength = video_v1_layout::kFragmentHeaderLength;

}  // namespace

VideoDatagramPacket::VideoDatagramPacket(uint8_t* buffer, uint32_t capacity)
    : MultiplexDatagramPacket(buffer, capacity) {}

VideoDatagramPacket::VideoDatagramPacket(const ZenDatagramPacket& received) : MultiplexDatagramPacket(received) {}

VideoDatagramPacket::~VideoDatagramPacket() = default;

bool VideoDatagramPacket::isKeyFrame() const { return (getFlags() & kKeyFrameFlag) != 0; }

bool VideoDatagramPacket::getFlag1() const { return (getFlags() & kFlag1) != 0; }

// False for every version-1 packet, since getFlags there masks with 0x03 and bit 2 never gets
// through.
bool VideoDatagramPacket::getFlag2() const { return (getFlags() & kFlag2) != 0; }

VideoDatagramPacketV0::VideoDatagramPacketV0(uint8_t* buffer, uint32_t capacity)
    : VideoDatagramPacket(buffer, capacity) {
  requireCapacity(kV0HeaderLength);
  setByteAt(0, first_byte::compose(DatagramType::Video, false, false, 0));
}

VideoDatagramPacketV0::VideoDatagramPacketV0(const ZenDatagramPacket& received) : VideoDatagramPacket(received) {
  // Measured against the received length, not the room in the buffer: 6 bytes are too few even if
  // the buffer goes on.
  requireLength(kV0HeaderLength);
}

VideoDatagramPacketV0::~VideoDatagramPacketV0() = default;

uint32_t VideoDatagramPacketV0::headerLength() const { return kV0HeaderLength; }

uint32_t VideoDatagramPacketV0::getNumber() const { return u32At(kV0NumberOffset); }

void VideoDatagramPacketV0::setNumber(uint32_t number) { setU32At(kV0NumberOffset, number); }

void VideoDatagramPacketV0::setFlags(uint8_t flags) { setByteAt(kV0FlagsOffset, flags); }

uint8_t VideoDatagramPacketV0::getFlags() const { return byteAt(kV0FlagsOffset); }

void VideoDatagramPacketV0::setPort(uint8_t port) { setByteAt(kV0PortOffset, port); }

uint8_t VideoDatagramPacketV0::getPort() const { return byteAt(kV0PortOffset); }

VideoDatagramPacketV1::VideoDatagramPacketV1(uint8_t* buffer, uint32_t capacity)
    : VideoDatagramPacket(buffer, capacity) {}

VideoDatagramPacketV1::VideoDatagramPacketV1(const ZenDatagramPacket& received) : VideoDatagramPacket(received) {}

VideoDatagramPacketV1::~VideoDatagramPacketV1() = default;

uint32_t VideoDatagramPacketV1::getNumber() const { return u16At(kV1NumberOffset); }

// The cast wraps the number at 65536, so 65541 is stored, and read back, as 5.
void VideoDatagramPacketV1::setNumber(uint32_t number) { setU16At(kV1NumberOffset, static_cast<uint16_t>(number)); }

bool VideoDatagramPacketV1::isFragmentable() const { return true; }

void VideoDatagramPacketV1::setFlags(uint8_t flags) {
  // Byte 1 is shared, so the port bits are read back first. With 0x16 there (port 5, flags 2),
  // setFlags(0x05) keeps 0x14, adds 0x01 and stores 0x15. The buffer constructors leave byte 1 as
  // it was, so a new packet needs both setFlags and setPort, in either order.
  const uint8_t portBits = byteAt(kV1PortAndFlagsOffset) & static_cast<uint8_t>(~kV1FlagBits);
  setByteAt(kV1PortAndFlagsOffset, static_cast<uint8_t>(portBits | (flags & kV1FlagBits)));
}

uint8_t VideoDatagramPacketV1::getFlags() const { return byteAt(kV1PortAndFlagsOffset) & kV1FlagBits; }

void VideoDatagramPacketV1::setPort(uint8_t port) {
  const uint8_t flagBits = byteAt(kV1PortAndFlagsOffset) & kV1FlagBits;
  // The shift binds before the OR: port 5 with flag bits 1 gives 0x15. The cast drops what passes
  // bit 7, so port 70 ends up as 6.
  setByteAt(kV1PortAndFlagsOffset, static_cast<uint8_t>(port << kV1PortShift | flagBits));
}

uint8_t VideoDatagramPacketV1::getPort() const { return portOf(getData()); }

VideoDatagramPacketV1NoFragment::VideoDatagramPacketV1NoFragment(uint8_t* buffer, uint32_t capacity)
    : VideoDatagramPacketV1(buffer, capacity) {
  requireCapacity(kV1NoFragmentHeaderLength);
  setByteAt(0, first_byte::compose(DatagramType::Video, false, false, 1));
}

VideoDatagramPacketV1NoFragment::VideoDatagramPacketV1NoFragment(const ZenDatagramPacket& received)
    : VideoDatagramPacketV1(received) {
  requireLength(kV1NoFragmentHeaderLength);
}

VideoDatagramPacketV1NoFragment::~VideoDatagramPacketV1NoFragment() = default;

uint32_t VideoDatagramPacketV1NoFragment::headerLength() const { return kV1NoFragmentHeaderLength; }

VideoDatagramPacketV1Fragment::VideoDatagramPacketV1Fragment(uint8_t* buffer, uint32_t capacity)
    : VideoDatagramPacketV1(buffer, capacity) {
  requireCapacity(kV1FragmentHeaderLength);
  // Gives 0x1D, with the more-fragments bit 0x04 set. A new fragment therefore counts as not the
  // last one until that bit is cleared.
  setByteAt(0, first_byte::compose(DatagramType::Video, true, true, 1));
}

VideoDatagramPacketV1Fragment::VideoDatagramPacketV1Fragment(const ZenDatagramPacket& received)
    : VideoDatagramPacketV1(received) {
  requireLength(kV1FragmentHeaderLength);
}

VideoDatagramPacketV1Fragment::~VideoDatagramPacketV1Fragment() = default;

uint32_t VideoDatagramPacketV1Fragment::headerLength() const { return kV1FragmentHeaderLength; }

uint8_t VideoDatagramPacketV1Fragment::getFragmentIndex() const { return byteAt(kV1FragmentIndexOffset); }

void VideoDatagramPacketV1Fragment::setFragmentIndex(uint8_t index) { setByteAt(kV1FragmentIndexOffset, index); }
