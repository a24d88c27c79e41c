// Conference control messages as the media server sends them: a received control datagram read by
// readControlMessage. A message read must end within the datagram and owe nothing to the bytes left after it (the
// datagram cut after the message reads the same), and must write back to a datagram of the length read, which reads
// back as the same message and writes the same bytes again.
#include "CtrlDatagramPacket.h"
#include "FuzzSupport.h"
#include "MCUAuthentify.h"
#include "MCUAuthentifyAck.h"
#include "MCUConnectAck.h"
#include "MCUDeclareStream.h"
#include "MCUDeclareStreamAck.h"
#include "MCUDigestConnectAck.h"
#include "MCUMute.h"
#include "MCUMuteAck.h"
#include "MCUMuteAll.h"
#include "MCUMuteEnableControl.h"
#include "MCUMuteUser.h"
#include "MCUMuteUserAck.h"
#include "MCUNameList.h"
#include "MCUSetNumVideos.h"
#include "MCUSetVideo.h"
#include "MCUUnsetVideo.h"
#include "MCUVersion.h"
#include "ReceivedPacket.h"
#include "SerializationMapper.h"

#include <functional>

namespace {

using fuzz_support::Bytes;

// Writes the message into a buffer of the computed size, then resizes it to the length the packet
// reports after writing. Without that, unused bytes at the end would count in the size and byte
// comparisons made by the callers.
Bytes datagramOf(MCUMsg& message, uint8_t version) {
  Bytes buffer(computeCtrlPacketSize(message));
  CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.setVersion(version);
  packet.writeControlMessage(message);
  buffer.resize(packet.getLength());
  return buffer;
}

// The message a received datagram carries, and how far its reading went, header byte included.
std::shared_ptr<MCUMsg> readDatagram(uint8_t* data, uint32_t capacity, uint32_t length, uint32_t& readLength) {
  // The capacity is how much memory the packet may span, the length how much of it was received;
  // the two differ when the buffer has room to spare.
  MultiplexDatagramPacket received(data, capacity);
  received.setLength(length);
  std::optional<CtrlDatagramPacket> packet = fuzz_support::packetOf<CtrlDatagramPacket>(received);
  if (!packet) return nullptr;  // empty
  std::shared_ptr<MCUMsg> message = packet->readControlMessage();
  // After the read, the packet's length is where the reading stopped, not the length received. For
  // an empty datagram this line isn't reached and readLength keeps the caller's value, so callers
  // start it at 0.
  readLength = packet->getLength();
  return message;
}

// A message that only the server sends with these fields: its body written field by field, read, written back.
Bytes receivedOnly(uint32_t id, const std::function<void(Serializer&)>& fields) {
  // Large enough for the short bodies written by seeds(); a longer one needs more room here.
  Bytes buffer(512);
  CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.rewind();  // writes start after the header byte
  // These two words come before the body, so with the header byte the fields start at byte 9. The
  // id decides which message class reads them.
  packet.writeU32(id).writeU32(77);
  fields(packet);
  uint32_t readLength = 0;
  // The written length is passed as capacity too, which hides the unused rest of the 512 bytes
  // from the reader.
  std::shared_ptr<MCUMsg> message = readDatagram(buffer.data(), packet.getLength(), packet.getLength(), readLength);
  FUZZ_REQUIRE(message != nullptr);
  // The seed is the message as written back, not the bytes written by hand above, so both
  // directions have run before fuzzing starts.
  return datagramOf(*message, 1);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  std::vector<Seed> seeds;
  // Going through the registered ids gives every message class in the mapper a seed, even one that
  // has no entry in the lists below.
  for (uint32_t id : SerializationMapper<0>::instance().getIds()) {
    auto message = std::dynamic_pointer_cast<MCUMsg>(SerializationMapper<0>::instance().createShared(id));
    FUZZ_REQUIRE(message != nullptr);
    // The sequence number follows the id, and the version alternates with its parity: id 28 gets
    // 1028 and version 0, id 29 gets 1029 and version 1.
    message->setSeq(1000 + id);
    seeds.push_back({"default_" + std::to_string(id), datagramOf(*message, id % 2)});
  }

  // The lengths 6 and 2 passed to MCUDeclareStream below are written by hand and must follow the
  // size of these arrays.
  const uint8_t videoFormat[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const uint8_t audioFormat[] = {0x0A, 0x0B};
  const std::pair<const char*, std::shared_ptr<MCUMsg>> messages[] = {
      {"authentify", std::make_shared<MCUAuthentify>("doctor", "secret-of-forty-characters-or-so-0123456", 4242)},
      {"authentify_ack", std::make_shared<MCUAuthentifyAck>(3)},
      {"declare_stream", std::make_shared<MCUDeclareStream>(videoFormat, 6, audioFormat, 2)},
      {"declare_stream_ack", std::make_shared<MCUDeclareStreamAck>(true)},
      {"digest_connect_ack", std::make_shared<MCUDigestConnectAck>(2)},
      {"connect_ack", std::make_shared<MCUConnectAck>(1)},
      {"mute", std::make_shared<MCUMute>(true)},
      {"mute_ack", std::make_shared<MCUMuteAck>(true)},
      {"mute_all", std::make_shared<MCUMuteAll>(true)},
      {"mute_enable_control", std::make_shared<MCUMuteEnableControl>(true)},
      {"mute_user", std::make_shared<MCUMuteUser>("patient", true)},
      {"mute_user_ack", std::make_shared<MCUMuteUserAck>(true)},
      {"set_num_videos", std::make_shared<MCUSetNumVideos>(4)},
      {"set_video", std::make_shared<MCUSetVideo>(3, "camera")},
      {"unset_video", std::make_shared<MCUUnsetVideo>(3)},
      {"version", std::make_shared<MCUVersion>(2)},
  };
  for (const auto& [name, message] : messages) {
    // The pointer is const but the message is not, so it can still be numbered here.
    message->setSeq(7);
    seeds.push_back({name, datagramOf(*message, CtrlDatagramPacket::kRequestVersion)});
  }

  // For these seeds the lambda must write the fields in the order and width in which the class
  // with that id reads them; a body that can't be read stops the run in receivedOnly.
  seeds.push_back({"connect", receivedOnly(28, [](Serializer& body) { body.writeString("visio").writeU32(3); })});
  // The status byte comes first; with kNonceStatus the body goes on to two strings after the
  // flags.
  seeds.push_back({"connect_ack_nonce", receivedOnly(29, [](Serializer& body) {
                     body.writeUChar(MCUConnectAck::kNonceStatus).writeUChar(1).writeBool(true);
                     body.writeString("0123456789abcdef").writeString("extra");
                   })});
  seeds.push_back({"digest_connect", receivedOnly(30, [](Serializer& body) {
                     body.writeString("first").writeString("second");
                   })});
  seeds.push_back({"present", receivedOnly(8, [](Serializer& body) {
                     body.writeBool(true);
                     // The lists here and in the next seed hold two names and one, so more than
                     // one list length is covered.
                     writeNameList(body, {"alice", "bob"});
                   })});
  seeds.push_back({"mute_enable_control_ack", receivedOnly(17, [](Serializer& body) {
                     body.writeBool(true);
                     writeNameList(body, {"carol"});
                   })});
  seeds.push_back({"get_num_videos_ack", receivedOnly(23, [](Serializer& body) { body.writeU16(6); })});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::ReceivedBytes bytes(data, size);
  uint32_t readLength = 0;
  const std::shared_ptr<MCUMsg> message = readDatagram(bytes.data(), bytes.capacity(), bytes.size(), readLength);
  // An empty datagram and one that no message can be read from both end here; neither is a
  // failure.
  if (!message) return 0;
  FUZZ_REQUIRE(readLength <= size);

  // Written with the version that was read, since a fixed one could change the header. Only the
  // length is compared with the input; the bytes written here are the reference for the checks
  // that follow.
  Bytes first = datagramOf(*message, message->getDatagramVersion());
  FUZZ_REQUIRE(first.size() == readLength);
  // With 20 bytes received and a message ending at 12, the first 12 are read alone and must again
  // end at 12. When nothing is left over, the cut would be the same datagram, so it is skipped.
  if (readLength < size) {
    fuzz_support::ReceivedBytes cut(data, readLength);
    uint32_t cutLength = 0;
    const std::shared_ptr<MCUMsg> alone = readDatagram(cut.data(), cut.capacity(), cut.size(), cutLength);
    FUZZ_REQUIRE(alone != nullptr);
    FUZZ_REQUIRE(cutLength == readLength);
    // Comparing the written bytes covers the fields of whichever class was read, without a
    // comparison for each class.
    FUZZ_REQUIRE(datagramOf(*alone, alone->getDatagramVersion()) == first);
  }
  uint32_t againLength = 0;
  const auto size32 = static_cast<uint32_t>(first.size());
  // Capacity and length are both the exact size, so the message has to be readable with no spare
  // room after it.
  const std::shared_ptr<MCUMsg> again = readDatagram(first.data(), size32, size32, againLength);
  FUZZ_REQUIRE(again != nullptr);
  FUZZ_REQUIRE(againLength == first.size());
  // The id, sequence number and version are checked one by one, so a mismatch points to the field;
  // the last check covers the body.
  FUZZ_REQUIRE(again->getId() == message->getId());
  FUZZ_REQUIRE(again->getSeq() == message->getSeq());
  FUZZ_REQUIRE(again->getDatagramVersion() == message->getDatagramVersion());
  FUZZ_REQUIRE(datagramOf(*again, again->getDatagramVersion()) == first);
  return 0;
}
