#pragma once

#include "DatagramFragment.h"
#include "MultiplexDatagramPacket.h"

#include <cstdint>

// An audio datagram. Its header holds the packet number and the talking bitmap, which starts at the bitmap byte:
// bits 5-7 count E, the extra bitmap bytes that follow it (0 to 7); bits 4 down to 0 are participants 0 to 4;
// each extra byte holds eight more, most significant bit first. Participant i is in byte (i + 3) / 8 of the
// bitmap, bit (4 - i) mod 8, so the bitmap holds 5 + 8 * E participants, at most 61.
//
// Every constructor over a buffer writes byte 0 and clears the bitmap byte (E = 0, nobody talking), so the header
// length of a fresh packet never depends on what an earlier use left in the buffer. The constructors from a
// received datagram share its bytes and throw DatagramException when it is shorter than its header.
class AudioDatagramPacket : public MultiplexDatagramPacket {
 public:
  static constexpr uint32_t kMaxExtraBitmapBytes = 7;
  static constexpr uint32_t kMaxParticipants = 5 + 8 * kMaxExtraBitmapBytes;

  ~AudioDatagramPacket() override;

  // 1 + E.
  virtual uint32_t getBitmapSize() const;
  // Sizes the bitmap for participants 0 to highestIndex and clears every talking bit. Participants above 60 get
  // no bit. Throws DatagramException when the header would not fit the capacity.
  virtual void initBitmap(uint32_t highestIndex);
  // Only sets; initBitmap clears. Does nothing for a participant the bitmap does not hold.
  virtual void setTalking(uint32_t index, bool talking);
  // False for a participant the bitmap does not hold.
  virtual bool isTalking(uint32_t index) const;

 protected:
  AudioDatagramPacket(uint8_t* buffer, uint32_t capacity, uint32_t bitmapOffset);
  AudioDatagramPacket(const ZenDatagramPacket& received, uint32_t bitmapOffset);
  AudioDatagramPacket(const AudioDatagramPacket&) = default;
  AudioDatagramPacket& operator=(const AudioDatagramPacket&) = default;

  // For the constructors of the concrete classes, which know the whole header: writes byte 0 and an empty bitmap.
  void initHeader(uint8_t firstByte);
  // Checks a received datagram: first that the bitmap byte is there, then the whole header it announces.
  void requireReceivedHeader() const;

 private:
  uint32_t extraBitmapBytes() const;

  uint32_t m_bitmapOffset;
};

// Version 0, never fragmented. Header: byte 0 = 0x02, u32 packet number, bitmap (6 + E bytes).
class AudioDatagramPacketV0 : public AudioDatagramPacket {
 public:
  AudioDatagramPacketV0(uint8_t* buffer, uint32_t capacity);
  explicit AudioDatagramPacketV0(const ZenDatagramPacket& received);
  ~AudioDatagramPacketV0() override;

  AudioDatagramPacketV0(const AudioDatagramPacketV0&) = default;
  AudioDatagramPacketV0& operator=(const AudioDatagramPacketV0&) = default;

  uint32_t headerLength() const override;
  uint32_t getNumber() const override;
  void setNumber(uint32_t number) override;
};

// What the two version-1 layouts share: a u16 packet number at offset 1 and the bitmap at offset 3; both may be
// fragmented on sending.
class AudioDatagramPacketV1 : public AudioDatagramPacket {
 public:
  ~AudioDatagramPacketV1() override;

  uint32_t getNumber() const override;
  // Keeps the low 16 bits.
  void setNumber(uint32_t number) override;
  bool isFragmentable() const override;

 protected:
  AudioDatagramPacketV1(uint8_t* buffer, uint32_t capacity);
  explicit AudioDatagramPacketV1(const ZenDatagramPacket& received);
  AudioDatagramPacketV1(const AudioDatagramPacketV1&) = default;
  AudioDatagramPacketV1& operator=(const AudioDatagramPacketV1&) = default;
};

// Version 1, whole. Header: byte 0 = 0x12, u16 packet number, bitmap (4 + E bytes).
class AudioDatagramPacketV1NoFragment : public AudioDatagramPacketV1 {
 public:
  AudioDatagramPacketV1NoFragment(uint8_t* buffer, uint32_t capacity);
  explicit AudioDatagramPacketV1NoFragment(const ZenDatagramPacket& received);
  ~AudioDatagramPacketV1NoFragment() override;

  AudioDatagramPacketV1NoFragment(const AudioDatagramPacketV1NoFragment&) = default;
  AudioDatagramPacketV1NoFragment& operator=(const AudioDatagramPacketV1NoFragment&) = default;

  uint32_t headerLength() const override;
};

// Version 1, one slice of a longer packet. Header: byte 0 = 0x1E (0x1A on the last fragment), u16 number of the
// whole packet, bitmap, u8 fragment index (5 + E bytes).
class AudioDatagramPacketV1Fragment : public AudioDatagramPacketV1 {
 public:
  AudioDatagramPacketV1Fragment(uint8_t* buffer, uint32_t capacity);
  explicit AudioDatagramPacketV1Fragment(const ZenDatagramPacket& received);
  ~AudioDatagramPacketV1Fragment() override;

  AudioDatagramPacketV1Fragment(const AudioDatagramPacketV1Fragment&) = default;
  AudioDatagramPacketV1Fragment& operator=(const AudioDatagramPacketV1Fragment&) = default;

  uint32_t headerLength() const override;
  // The last byte of the header.
  uint8_t getFragmentIndex() const override;
  void setFragmentIndex(uint8_t index) override;

  // The fragment a received datagram of this layout holds, read without making a packet (no ring). Throws
  // DatagramException when the datagram is shorter than its header, as the constructor does.
  static DatagramFragment readFragment(const MultiplexDatagramPacket& received);
};
