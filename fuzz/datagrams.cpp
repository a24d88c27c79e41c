// Audio and video datagrams as they arrive: every packet class built from the received bytes, whatever their
// first byte says (the receiver picks the class by it), and read through its header getters. A header read must
// come out byte for byte when a packet of the same class is built from the values read.
#include "AudioDatagramPacket.h"
#include "FuzzSupport.h"
#include "ReceivedPacket.h"
#include "VideoDatagramPacket.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using fuzz_support::Bytes;
using fuzz_support::packetOf;

// What every packet read from a datagram must satisfy; the payload is read whole, for AddressSanitizer to check.
void checkPayload(const MultiplexDatagramPacket& packet) {
  const uint32_t header = packet.headerLength();
  FUZZ_REQUIRE(header <= packet.getLength());
  FUZZ_REQUIRE(packet.getPayloadLength() == packet.getLength() - header);
  Bytes payload(packet.getPayloadLength());
  if (!payload.empty()) std::memcpy(payload.data(), packet.getPayload(), payload.size());
}

// Byte 0 is the sender's own; the rest of the header must match.
void requireSameHeader(const MultiplexDatagramPacket& rebuilt, const MultiplexDatagramPacket& received) {
  FUZZ_REQUIRE(rebuilt.headerLength() == received.headerLength());
  FUZZ_REQUIRE(std::equal(rebuilt.getData() + 1, rebuilt.getData() + rebuilt.headerLength(), received.getData() + 1));
}

template <class Packet>
void checkAudio(const MultiplexDatagramPacket& received) {
  const std::optional<Packet> packet = packetOf<Packet>(received);
  if (!packet) return;
  checkPayload(*packet);

  // A buffer of exactly the header: building the packet must not write past it.
  Bytes buffer(packet->headerLength());
  Packet rebuilt(buffer.data(), static_cast<uint32_t>(buffer.size()));
  rebuilt.setNumber(packet->getNumber());
  const uint32_t bitmapParticipants = 5 + 8 * (packet->getBitmapSize() - 1);
  rebuilt.initBitmap(bitmapParticipants - 1);
  for (uint32_t index = 0; index < AudioDatagramPacket::kMaxParticipants + 8; ++index) {
    FUZZ_REQUIRE(index < bitmapParticipants || !packet->isTalking(index));
    if (packet->isTalking(index)) rebuilt.setTalking(index, true);
  }
  rebuilt.setFragmentIndex(packet->getFragmentIndex());
  requireSameHeader(rebuilt, *packet);
}

template <class Packet>
void checkVideo(const MultiplexDatagramPacket& received) {
  const std::optional<Packet> packet = packetOf<Packet>(received);
  if (!packet) return;
  checkPayload(*packet);
  const uint8_t flags = packet->getFlags();
  FUZZ_REQUIRE(packet->isKeyFrame() == ((flags & 0x01) != 0));
  FUZZ_REQUIRE(packet->getFlag1() == ((flags & 0x02) != 0));
  FUZZ_REQUIRE(packet->getFlag2() == ((flags & 0x04) != 0));

  Bytes buffer(packet->headerLength());
  Packet rebuilt(buffer.data(), static_cast<uint32_t>(buffer.size()));
  rebuilt.setPort(packet->getPort());
  rebuilt.setFlags(flags);
  rebuilt.setNumber(packet->getNumber());
  rebuilt.setFragmentIndex(packet->getFragmentIndex());
  requireSameHeader(rebuilt, *packet);
}

template <class Packet>
Bytes datagram(const std::function<void(Packet&)>& fill, uint32_t payloadLength) {
  Bytes buffer(64 + payloadLength);
  Packet packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  fill(packet);
  for (uint32_t index = 0; index < payloadLength; ++index) packet.getPayload()[index] = static_cast<uint8_t>(index);
  buffer.resize(packet.headerLength() + payloadLength);
  return buffer;
}

template <class Packet>
Bytes audio(uint32_t number, uint32_t highestIndex, std::initializer_list<uint32_t> talking, uint8_t fragment = 0) {
  return datagram<Packet>(
      [&](Packet& packet) {
        packet.setNumber(number);
        packet.initBitmap(highestIndex);
        for (uint32_t index : talking) packet.setTalking(index, true);
        packet.setFragmentIndex(fragment);
      },
      20);
}

template <class Packet>
Bytes video(uint8_t port, uint8_t flags, uint32_t number, uint8_t fragment = 0) {
  return datagram<Packet>(
      [&](Packet& packet) {
        packet.setPort(port);
        packet.setFlags(flags);
        packet.setNumber(number);
        packet.setFragmentIndex(fragment);
      },
      40);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"audio_v0", audio<AudioDatagramPacketV0>(0x01020304, 4, {0, 3})},
      {"audio_v0_wide", audio<AudioDatagramPacketV0>(9, 60, {0, 12, 60})},
      {"audio_v1", audio<AudioDatagramPacketV1NoFragment>(0xBEEF, 12, {5, 12})},
      {"audio_v1_fragment", audio<AudioDatagramPacketV1Fragment>(77, 20, {1, 20}, 3)},
      {"video_v0", video<VideoDatagramPacketV0>(2, 0x05, 0x0A0B0C0D)},
      {"video_v1", video<VideoDatagramPacketV1NoFragment>(5, 0x01, 0x1234)},
      {"video_v1_fragment", video<VideoDatagramPacketV1Fragment>(63, 0x03, 0xFFFF, 9)},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ReceivedBytes bytes(data, size);
  MultiplexDatagramPacket received(bytes.data(), bytes.capacity());
  received.setLength(bytes.size());
  checkAudio<AudioDatagramPacketV0>(received);
  checkAudio<AudioDatagramPacketV1NoFragment>(received);
  checkAudio<AudioDatagramPacketV1Fragment>(received);
  checkVideo<VideoDatagramPacketV0>(received);
  checkVideo<VideoDatagramPacketV1NoFragment>(received);
  checkVideo<VideoDatagramPacketV1Fragment>(received);
  return 0;
}
