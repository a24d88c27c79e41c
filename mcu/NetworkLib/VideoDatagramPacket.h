#pragma once

#include "DatagramFragment.h"
#include "MultiplexDatagramPacket.h"

#include <boost/endian/conversion.hpp>

#include <cstdint>

// Where the fields of a version-1 header lie. Every received fragment is read through here, so the readers that
// need them are inline.
namespace video_v1_layout {

constexpr uint32_t kPortAndFlagsOffset = 1;
constexpr uint32_t kPortShift = 2;
constexpr uint32_t kNumberOffset = 2;
constexpr uint32_t kFragmentIndexOffset = 4;
constexpr uint32_t kFragmentHeaderLength = 5;

}  // namespace video_v1_layout

// A video datagram. Its header holds the video port, the media flags (bit 0 key frame, bit 1 flag 1, bit 2 flag 2)
// and the packet number. The constructors over a buffer write byte 0 and nothing else: every other header field
// is set explicitly before sending. The constructors from a received datagram share its bytes and throw
// DatagramException when it is shorter than its header. Here getPort and setPort are the video port of the header;
// the peer's port stays the datagram packet's own (through getPeer, or a ZenDatagramPacket reference).
class VideoDatagramPacket : public MultiplexDatagramPacket {
 public:
  ~VideoDatagramPacket() override;

  virtual void setFlags(uint8_t flags) = 0;
  virtual uint8_t getFlags() const = 0;
  virtual void setPort(uint8_t port) = 0;
  virtual uint8_t getPort() const = 0;
  virtual bool isKeyFrame() const;
  virtual bool getFlag1() const;
  virtual bool getFlag2() const;

 protected:
  VideoDatagramPacket(uint8_t* buffer, uint32_t capacity);
  explicit VideoDatagramPacket(const ZenDatagramPacket& received);
  VideoDatagramPacket(const VideoDatagramPacket&) = default;
  VideoDatagramPacket& operator=(const VideoDatagramPacket&) = default;
};

// Version 0, never fragmented. Header: byte 0 = 0x01, u8 port, flags byte, u32 packet number (7 bytes).
class VideoDatagramPacketV0 : public VideoDatagramPacket {
 public:
  VideoDatagramPacketV0(uint8_t* buffer, uint32_t capacity);
  explicit VideoDatagramPacketV0(const ZenDatagramPacket& received);
  ~VideoDatagramPacketV0() override;

  VideoDatagramPacketV0(const VideoDatagramPacketV0&) = default;
  VideoDatagramPacketV0& operator=(const VideoDatagramPacketV0&) = default;

  uint32_t headerLength() const override;
  uint32_t getNumber() const override;
  void setNumber(uint32_t number) override;
  // The whole byte.
  void setFlags(uint8_t flags) override;
  uint8_t getFlags() const override;
  void setPort(uint8_t port) override;
  uint8_t getPort() const override;
};

// What the two version-1 layouts share: byte 1 holds the port in bits 2-7 and the key-frame and flag-1 bits in
// bits 0-1 (there is no room for flag 2), then a u16 packet number; both may be fragmented on sending.
class VideoDatagramPacketV1 : public VideoDatagramPacket {
 public:
  ~VideoDatagramPacketV1() override;

  uint32_t getNumber() const override;
  // Keeps the low 16 bits.
  void setNumber(uint32_t number) override;
  bool isFragmentable() const override;
  // Keeps bits 0 and 1 of the flags and leaves the port alone.
  void setFlags(uint8_t flags) override;
  // 0 to 3.
  uint8_t getFlags() const override;
  // Keeps the low six bits of the port and leaves the flags alone.
  void setPort(uint8_t port) override;
  uint8_t getPort() const override;
  // The port of the header at bytes.
  static uint8_t portOf(const uint8_t* bytes) {
    return static_cast<uint8_t>(bytes[video_v1_layout::kPortAndFlagsOffset] >> video_v1_layout::kPortShift);
  }

 protected:
  VideoDatagramPacketV1(uint8_t* buffer, uint32_t capacity);
  explicit VideoDatagramPacketV1(const ZenDatagramPacket& received);
  VideoDatagramPacketV1(const VideoDatagramPacketV1&) = default;
  VideoDatagramPacketV1& operator=(const VideoDatagramPacketV1&) = default;
};

// Version 1, whole. Header: byte 0 = 0x11, port and flags, u16 packet number (4 bytes).
class VideoDatagramPacketV1NoFragment : public VideoDatagramPacketV1 {
 public:
  VideoDatagramPacketV1NoFragment(uint8_t* buffer, uint32_t capacity);
  explicit VideoDatagramPacketV1NoFragment(const ZenDatagramPacket& received);
  ~VideoDatagramPacketV1NoFragment() override;

  VideoDatagramPacketV1NoFragment(const VideoDatagramPacketV1NoFragment&) = default;
  VideoDatagramPacketV1NoFragment& operator=(const VideoDatagramPacketV1NoFragment&) = default;

  uint32_t headerLength() const override;
};

// Version 1, one slice of a longer packet. Header: byte 0 = 0x1D (0x19 on the last fragment), port and flags,
// u16 number of the whole packet, u8 fragment index (5 bytes).
class VideoDatagramPacketV1Fragment : public VideoDatagramPacketV1 {
 public:
  VideoDatagramPacketV1Fragment(uint8_t* buffer, uint32_t capacity);
  explicit VideoDatagramPacketV1Fragment(const ZenDatagramPacket& received);
  ~VideoDatagramPacketV1Fragment() override;

  VideoDatagramPacketV1Fragment(const VideoDatagramPacketV1Fragment&) = default;
  VideoDatagramPacketV1Fragment& operator=(const VideoDatagramPacketV1Fragment&) = default;

  uint32_t headerLength() const override;
  uint8_t getFragmentIndex() const override;
  void setFragmentIndex(uint8_t index) override;

  // The fragment a received datagram of this layout holds, read without making a packet (no ring). Throws
  // DatagramException when the datagram is shorter than the header.
  static DatagramFragment readFragment(const MultiplexDatagramPacket& received) {
    using namespace video_v1_layout;
    requireLength(received, kFragmentHeaderLength);
    const uint8_t* data = received.getData();
    return DatagramFragment{.data = data,
                            .length = received.getLength(),
                            .headerLength = kFragmentHeaderLength,
                            .number = boost::endian::load_little_u16(data + kNumberOffset),
                            .index = data[kFragmentIndexOffset],
                            .last = !first_byte::moreFragments(data[0]),
                            .ring = nullptr};
  }
};
