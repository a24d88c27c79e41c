// Control messages written into and read from control datagrams, as the conference control paths do: sizing the
// datagram, writing the type id and body after the header byte; reading them back through the registry into a new
// message. Items are messages.
#include "CtrlDatagramPacket.h"
#include "MCUDeclareStream.h"
#include "MCUNameList.h"
#include "MCUPing.h"
#include "MCUPingAck.h"
#include "MCUSetVideo.h"
#include "MCUSetVideoAck.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The room a datagram gets in the send and receive rings.
constexpr uint32_t kDatagramRoom = 1500;
constexpr uint32_t kPresentId = 8;

struct SentKind {
  const char* name;
  std::function<std::unique_ptr<MCUMsg>()> make;
};

// Requests the client sends: the keep-alive, a video choice, and the declaration of its media formats (blobs of
// the size the codec wrappers declare).
const std::vector<SentKind>& sentKinds() {
  static const std::vector<SentKind> kinds = {
      {"ping", [] { return std::make_unique<MCUPing>(); }},
      {"set-video", [] { return std::make_unique<MCUSetVideo>(3, "Dr Camille Laurent"); }},
      {"declare-stream",
       [] {
         const std::array<uint8_t, 88> video{0x01, 0x40, 0x01, 0xF0};
         const std::array<uint8_t, 18> audio{0x01, 0x80, 0x3E};
         return std::make_unique<MCUDeclareStream>(video.data(), static_cast<uint32_t>(video.size()), audio.data(),
                                                   static_cast<uint32_t>(audio.size()));
       }},
  };
  return kinds;
}

std::vector<uint8_t> datagramOf(const std::function<void(CtrlDatagramPacket&)>& write) {
  std::array<uint8_t, kDatagramRoom> room{};
  CtrlDatagramPacket packet(room.data(), kDatagramRoom);
  packet.setVersion(CtrlDatagramPacket::kRequestVersion);
  write(packet);
  return {room.data(), room.data() + packet.getLength()};
}

std::vector<uint8_t> datagramOf(MCUMsg&& message) {
  message.setSeq(41);
  return datagramOf([&](CtrlDatagramPacket& packet) { packet.writeControlMessage(message); });
}

struct ReceivedKind {
  const char* name;
  std::vector<uint8_t> datagram;
};

// What the client receives: answers to its requests, the media server's presence news (written by hand, as only
// the server sends it: type id, sequence number, flag, eight names), and a request, which carries its answer's
// promise.
const std::vector<ReceivedKind>& receivedKinds() {
  static const std::vector<ReceivedKind> kinds = {
      {"ping-ack", datagramOf(MCUPingAck())},
      {"set-video-ack", datagramOf(MCUSetVideoAck())},
      {"present", datagramOf([](CtrlDatagramPacket& packet) {
         packet.rewind();
         packet.writeU32(kPresentId).writeU32(41).writeBool(true);
         MCUNameList names;
         for (int index = 0; index < 8; ++index) names.push_back("participant-" + std::to_string(index));
         writeNameList(packet, names);
       })},
      {"ping", datagramOf(MCUPing())},
  };
  return kinds;
}

void ControlMessageSerialize(benchmark::State& state) {
  const SentKind& kind = sentKinds().at(state.range(0));
  state.SetLabel(kind.name);
  const auto message = kind.make();
  std::array<uint8_t, kDatagramRoom> room{};
  for (auto _ : state) {
    const auto size = static_cast<uint32_t>(computeCtrlPacketSize(*message));
    CtrlDatagramPacket packet(room.data(), size);
    packet.setVersion(CtrlDatagramPacket::kRequestVersion);
    packet.writeControlMessage(*message);
    benchmark::DoNotOptimize(packet.getLength());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ControlMessageSerialize)->DenseRange(0, 2);

void ControlMessageParse(benchmark::State& state) {
  const ReceivedKind& kind = receivedKinds().at(state.range(0));
  state.SetLabel(kind.name);
  std::vector<uint8_t> datagram = kind.datagram;
  MultiplexDatagramPacket received(datagram.data(), static_cast<uint32_t>(datagram.size()));
  received.setLength(static_cast<uint32_t>(datagram.size()));
  for (auto _ : state) {
    CtrlDatagramPacket packet(received);
    std::shared_ptr<MCUMsg> message = packet.readControlMessage();
    if (!message) state.SkipWithError("the datagram did not parse");
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ControlMessageParse)->DenseRange(0, 3);

}  // namespace
