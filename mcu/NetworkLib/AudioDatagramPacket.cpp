/*
 * Writes and reads the headers of audio datagrams in three layouts that differ in where the
 * talking bitmap starts and in what surrounds it. The base class works on the bitmap through the
 * offset its subclass passes in, while each concrete class derives its header length from the
 * count kept in the bitmap byte. That length is therefore recomputed from the buffer on every call
 * and changes with initBitmap, so the bitmap has to be sized before talkers are set, the fragment
 * index is written or a payload is placed after the header.
 */
#include "AudioDatagramPacket.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>

namespace {

constexpr uint32_t kFirstParticipantsInBitmapByte = 5;
constexpr uint32_t kExtraBitmapBytesShift = 5;

// In the whole layouts, the bitmap ends the header.
constexpr uint32_t kV0BitmapOffset = 5;
constexpr uint32_t kV1BitmapOffset = 3;
constexpr uint32_t kV1NumberOffset = 1;
// Byte 0, the number and the fragment index; the bitmap adds its own size.
constexpr uint32_t kV1FragmentFixedHeaderLength = 4;

// The argument is one byte, so the shift leaves 0 to 7. Shared with readFragment, which has no
// packet object to ask.
uint32_t extraBitmapBytesOf(uint8_t bitmapByte) { return bitmapByte >> kExtraBitmapBytesShift; }

}  // namespace

AudioDatagramPacket::AudioDatagramPacket(uint8_t* buffer, uint32_t capacity, uint32_t bitmapOffset)
    : MultiplexDatagramPacket(buffer, capacity), m_bitmapOffset(bitmapOffset) {}

AudioDatagramPacket::AudioDatagramPacket(const ZenDatagramPacket& received, uint32_t bitmapOffset)
    : MultiplexDatagramPacket(received), m_bitmapOffset(bitmapOffset) {}

AudioDatagramPacket::~AudioDatagramPacket() = default;

uint32_t AudioDatagramPacket::getBitmapSize() const { return 1 + extraBitmapBytes(); }

void AudioDatagramPacket::initBitmap(uint32_t highestIndex) {
  // Participants 0 to 4 need no extra byte: 4 gives 7 / 8 = 0, 5 gives 1, 12 gives 1, 13 gives 2
  // and 60 gives 7. The sum is taken in 64 bits so that an index near the 32-bit limit does not
  // wrap round to a small size.
  const uint32_t extraBytes =
      static_cast<uint32_t>(std::min<uint64_t>((uint64_t{highestIndex} + 3) / 8, kMaxExtraBitmapBytes));
  // The current header with its old bitmap replaced by the new one. It is checked before anything
  // is written, so a throw leaves the old bitmap intact.
  requireCapacity(headerLength() - getBitmapSize() + 1 + extraBytes);
  // Storing the whole byte sets the count and clears the bits of participants 0 to 4 at once: two
  // extra bytes give 0x40.
  setByteAt(m_bitmapOffset, static_cast<uint8_t>(extraBytes << kExtraBitmapBytesShift));
  for (uint32_t i = 1; i <= extraBytes; ++i) setByteAt(m_bitmapOffset + i, 0);
}

void AudioDatagramPacket::setTalking(uint32_t index, bool talking) {
  if (!talking || index >= kFirstParticipantsInBitmapByte + 8 * extraBitmapBytes()) return;
  // Participant 9 is in byte 12 / 8 = 1 of the bitmap, at bit (4 - 9) mod 8 = 3. Participants 0 to
  // 4 land on bits 4 to 0 of the first byte, so the count in its top bits is never touched.
  const uint32_t offset = m_bitmapOffset + (index + 3) / 8;
  // (4 - i) mod 8 taken in unsigned arithmetic, where it cannot go negative.
  setByteAt(offset, static_cast<uint8_t>(byteAt(offset) | 1u << ((4u - index) & 7u)));
}

bool AudioDatagramPacket::isTalking(uint32_t index) const {
  if (index >= kFirstParticipantsInBitmapByte + 8 * extraBitmapBytes()) return false;
  return (byteAt(m_bitmapOffset + (index + 3) / 8) >> ((4u - index) & 7u) & 1u) != 0;
}

// The bitmap byte is cleared before headerLength() is asked, because that length is read from it.
// In a fragment, the first check asks for 4 bytes and the second for 5, which adds the fragment
// index.
void AudioDatagramPacket::initHeader(uint8_t firstByte) {
  requireCapacity(m_bitmapOffset + 1);
  setByteAt(m_bitmapOffset, 0);
  requireCapacity(headerLength());
  setByteAt(0, firstByte);
}

void AudioDatagramPacket::requireReceivedHeader() const {
  // Without this first check, headerLength() would read a bitmap byte beyond the end of a very
  // short datagram. In a whole version-1 packet, a bitmap byte of 0xE0 announces seven extra
  // bytes, so the second check asks for 11.
  requireLength(m_bitmapOffset + 1);
  requireLength(headerLength());
}

uint32_t AudioDatagramPacket::extraBitmapBytes() const { return extraBitmapBytesOf(byteAt(m_bitmapOffset)); }

AudioDatagramPacketV0::AudioDatagramPacketV0(uint8_t* buffer, uint32_t capacity)
    : AudioDatagramPacket(buffer, capacity, kV0BitmapOffset) {
  initHeader(first_byte::compose(DatagramType::Audio, false, false, 0));
}

AudioDatagramPacketV0::AudioDatagramPacketV0(const ZenDatagramPacket& received)
    : AudioDatagramPacket(received, kV0BitmapOffset) {
  requireReceivedHeader();
}

AudioDatagramPacketV0::~AudioDatagramPacketV0() = default;

uint32_t AudioDatagramPacketV0::headerLength() const { return kV0BitmapOffset + getBitmapSize(); }

uint32_t AudioDatagramPacketV0::getNumber() const { return u32At(1); }

void AudioDatagramPacketV0::setNumber(uint32_t number) { setU32At(1, number); }

// Leaves the header to the two concrete classes: a virtual headerLength() called from here would
// not reach theirs.
AudioDatagramPacketV1::AudioDatagramPacketV1(uint8_t* buffer, uint32_t capacity)
    : AudioDatagramPacket(buffer, capacity, kV1BitmapOffset) {}

AudioDatagramPacketV1::AudioDatagramPacketV1(const ZenDatagramPacket& received)
    : AudioDatagramPacket(received, kV1BitmapOffset) {}

AudioDatagramPacketV1::~AudioDatagramPacketV1() = default;

uint32_t AudioDatagramPacketV1::getNumber() const { return u16At(kV1NumberOffset); }

void AudioDatagramPacketV1::setNumber(uint32_t number) { setU16At(kV1NumberOffset, static_cast<uint16_t>(number)); }

bool AudioDatagramPacketV1::isFragmentable() const { return true; }

AudioDatagramPacketV1NoFragment::AudioDatagramPacketV1NoFragment(uint8_t* buffer, uint32_t capacity)
    : AudioDatagramPacketV1(buffer, capacity) {
  initHeader(first_byte::compose(DatagramType::Audio, false, false, 1));
}

AudioDatagramPacketV1NoFragment::AudioDatagramPacketV1NoFragment(const ZenDatagramPacket& received)
    : AudioDatagramPacketV1(received) {
  requireReceivedHeader();
}

AudioDatagramPacketV1NoFragment::~AudioDatagramPacketV1NoFragment() = default;

uint32_t AudioDatagramPacketV1NoFragment::headerLength() const { return kV1BitmapOffset + getBitmapSize(); }

AudioDatagramPacketV1Fragment::AudioDatagramPacketV1Fragment(uint8_t* buffer, uint32_t capacity)
    : AudioDatagramPacketV1(buffer, capacity) {
  // A new fragment is marked as followed by others, so the last one needs that flag cleared
  // afterwards. The number and the fragment index are not written here and must be set too.
  initHeader(first_byte::compose(DatagramType::Audio, true, true, 1));
}

AudioDatagramPacketV1Fragment::AudioDatagramPacketV1Fragment(const ZenDatagramPacket& received)
    : AudioDatagramPacketV1(received) {
  requireReceivedHeader();
}

AudioDatagramPacketV1Fragment::~AudioDatagramPacketV1Fragment() = default;

uint32_t AudioDatagramPacketV1Fragment::headerLength() const { return kV1FragmentFixedHeaderLength + getBitmapSize(); }

uint8_t AudioDatagramPacketV1Fragment::getFragmentIndex() const { return byteAt(headerLength() - 1); }

// The index sits right after the bitmap: at offset 4 without extra bytes, at offset 6 with two.
// Resizing the bitmap afterwards would move the place it is read from.
void AudioDatagramPacketV1Fragment::setFragmentIndex(uint8_t index) { setByteAt(headerLength() - 1, index); }

DatagramFragment AudioDatagramPacketV1Fragment::readFragment(const MultiplexDatagramPacket& received) {
  requireLength(received, kV1BitmapOffset + 1);
  const uint8_t* data = received.getData();
  // The same length as headerLength(), worked out from the raw bytes: with one extra bitmap byte
  // it is 4 + 1 + 1 = 6, and the index is at offset 5.
  const uint32_t header = kV1FragmentFixedHeaderLength + 1 + extraBitmapBytesOf(data[kV1BitmapOffset]);
  requireLength(received, header);
  // The fragment points into the received datagram's bytes, which must stay in place for as long
  // as it is used.
  return DatagramFragment{.data = data,
                          .length = received.getLength(),
                          .headerLength = header,
                          .number = boost::endian::load_little_u16(data + kV1NumberOffset),
                          .index = data[header - 1],
                          .last = !first_byte::moreFragments(data[0]),
                          .ring = nullptr};
}
