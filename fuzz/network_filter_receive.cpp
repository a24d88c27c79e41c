// The network filter's receive path after acceptance: a sequence of datagrams, each received into the next chunk of
// the filter's receive ring and handed to its dispatch, as the receive thread does. The filter has no socket (what
// it sends is dropped), small rings and a recording listener, so control messages with their answers, stream
// declarations with the output pins they build, presence, mutes and media all run. Input: the datagrams, each a
// 16-bit little-endian length and its bytes (at most a chunk).
//
// Checked: nothing crashes, leaks or reads past a datagram; the pins stay what declarations can make (the two input
// pins, at most one audio output pin and one video output pin, every index below the count answering a pin and the
// count itself none); every delivered frame fits the sample of its pin.
#include "AudioDatagramPacket.h"
#include "CtrlDatagramPacket.h"
#include "FuzzSupport.h"
#include "MCUDeclareStream.h"
#include "MCUDisconnectAck.h"
#include "MCUMute.h"
#include "MCUMuteUser.h"
#include "MCUNameList.h"
#include "MCUPing.h"
#include "MediaTypeSamples.h"
#include "NetworkFilter.h"
#include "PacketManager.h"
#include "VideoDatagramPacket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

namespace {

using fuzz_support::Bytes;

constexpr size_t kChunkSize = CircularBuffer::kDefaultChunkSize;
constexpr size_t kRingSize = 1 << 16;
constexpr uint32_t kPresentId = 8;
constexpr uint32_t kMuteEnableControlAckId = 17;

// Counts what the filter reports and checks the frames against the largest sample a pin can have.
class CheckingListener : public NetworkFilterListener {
 public:
  void onEvent1() override {}
  void onEvent2() override {}
  void onEvent3() override {}
  void onMuteImposed(bool) override {}
  void onParticipantsChanged() override {}
  void onAudioStream(const WaveFormat&) override {}
  void onReceiveAudioBuffer(const uint8_t* data, int32_t length, bool) override { check(data, length); }
  void onVideoStream(uint8_t port, const BitmapHeader&) override { FUZZ_REQUIRE(port == 0); }
  void onReceiveVideoBuffer(uint8_t port, const uint8_t* data, int32_t length, bool) override {
    FUZZ_REQUIRE(port == 0);
    check(data, length);
  }
  void onUserStatus(const std::string&, bool) override {}

 private:
  // A frame is at most a joined packet's payload; reading it whole makes AddressSanitizer check its bounds.
  static void check(const uint8_t* data, int32_t length) {
    FUZZ_REQUIRE(length >= 0);
    FUZZ_REQUIRE(static_cast<size_t>(length) <= PacketManager::kMaxFragments * kChunkSize);
    volatile uint8_t sum = 0;
    for (int32_t index = 0; index < length; ++index) sum = static_cast<uint8_t>(sum + data[index]);
  }
};

std::vector<std::span<const uint8_t>> splitDatagrams(std::span<const uint8_t> input) {
  std::vector<std::span<const uint8_t>> datagrams;
  size_t position = 0;
  while (input.size() - position >= 2) {
    size_t length = input[position] | input[position + 1] << 8;
    position += 2;
    length = std::min({length, input.size() - position, kChunkSize});
    datagrams.push_back(input.subspan(position, length));
    position += length;
  }
  return datagrams;
}

void feed(NetworkFilter& filter, std::span<const uint8_t> datagram, const ZenPeerAddress& sender) {
  CircularBuffer& ring = filter.getReceiveRing();
  uint8_t* chunk = ring.next();
  if (!datagram.empty()) std::memcpy(chunk, datagram.data(), datagram.size());
  MultiplexDatagramPacket received(chunk, ring.getChunkSize());
  received.setLength(static_cast<uint32_t>(datagram.size()));
  received.setRingSlice(ring, ring.positionOf(chunk));
  received.setPeer(sender);
  // The receive thread logs these and goes on.
  try {
    filter.receive(received, sender);
  } catch (const std::exception&) {
  }
}

void checkPins(NetworkFilter& filter) {
  const int32_t count = filter.GetPinCount();
  FUZZ_REQUIRE(count >= 2 && count <= 4);
  for (int32_t index = 0; index < count; ++index) FUZZ_REQUIRE(filter.GetPin(index) != nullptr);
  FUZZ_REQUIRE(filter.GetPin(count) == nullptr);
  FUZZ_REQUIRE(filter.GetPin(-1) == nullptr);
  uint8_t videos = 0;
  filter.GetNumVideo(&videos);
  FUZZ_REQUIRE(videos <= 1);
}

// Datagrams as our own encoders make them.
class Encoder : public PacketManager {
 public:
  Encoder() : PacketManager(kRingSize, kRingSize, false, false) {}

  void control(MCUMsg& message, uint32_t seq, uint8_t version = 1) {
    message.setSeq(seq);
    std::array<uint8_t, kChunkSize> buffer{};
    CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
    packet.setVersion(version);
    packet.writeControlMessage(message);
    add(packet);
  }
  void flagAndNames(uint32_t typeId, uint32_t seq, bool flag, const MCUNameList& names) {
    std::array<uint8_t, kChunkSize> buffer{};
    CtrlDatagramPacket packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
    packet.setVersion(1);
    packet.rewind();
    packet.writeU32(typeId).writeU32(seq).writeBool(flag);
    writeNameList(packet, names);
    add(packet);
  }
  void declaration(const CMediaType& video, const CMediaType& audio, uint32_t seq) {
    const Bytes flatVideo = testing_support::flatten(video);
    const Bytes flatAudio = testing_support::flatten(audio);
    MCUDeclareStream message(flatVideo.data(), static_cast<uint32_t>(flatVideo.size()), flatAudio.data(),
                             static_cast<uint32_t>(flatAudio.size()));
    control(message, seq);
  }
  void audio(uint8_t version, uint32_t number, const std::vector<uint32_t>& talking, size_t size) {
    std::shared_ptr<AudioDatagramPacket> packet = createAudioPacket(version, static_cast<uint32_t>(size) + 32);
    packet->initBitmap(talking.empty() ? 0 : *std::max_element(talking.begin(), talking.end()));
    for (uint32_t index : talking) packet->setTalking(index, true);
    media(packet, number, size);
  }
  void video(uint8_t version, uint32_t number, uint8_t flags, size_t size) {
    std::shared_ptr<VideoDatagramPacket> packet = createVideoPacket(version, static_cast<uint32_t>(size) + 32);
    packet->setPort(0);
    packet->setFlags(flags);
    media(packet, number, size);
  }

  Bytes input;

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>&, const ZenPeerAddress&) override {}
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>&) override {}
  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>&) override {}
  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress&) override {
    add(*packet);
  }

 private:
  void media(const std::shared_ptr<MultiplexDatagramPacket>& packet, uint32_t number, size_t size) {
    packet->setNumber(number);
    for (size_t index = 0; index < size; ++index) packet->getPayload()[index] = static_cast<uint8_t>(index * 13);
    packet->setLength(packet->headerLength() + static_cast<uint32_t>(size));
    send(packet, ZenPeerAddress());
  }
  void add(const MultiplexDatagramPacket& packet) {
    const uint32_t length = packet.getLength();
    input.push_back(static_cast<uint8_t>(length));
    input.push_back(static_cast<uint8_t>(length >> 8));
    input.insert(input.end(), packet.getData(), packet.getData() + length);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckingListener listener;
  NetworkFilter filter(kRingSize, kRingSize);
  filter.setListener(&listener);
  filter.AddEventHandler(&listener);
  const ZenPeerAddress sender(ZenInet(0x7F000001), 14516);
  for (std::span<const uint8_t> datagram : splitDatagrams(std::span(data, size))) {
    feed(filter, datagram, sender);
    checkPins(filter);
  }
  filter.setListener(nullptr);
  filter.RemoveEventHandler(&listener);
  return 0;
}

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  using testing_support::speexAudioType;
  using testing_support::videoType;
  std::vector<Seed> seeds;
  {
    Encoder encoder;
    encoder.declaration(videoType(FORMAT_VIDEOINFO), speexAudioType(), 1);
    seeds.push_back({"declaration", encoder.input});
  }
  {
    Encoder encoder;
    encoder.flagAndNames(kPresentId, 1, true, {"carol", "alice", "bob"});
    encoder.flagAndNames(kPresentId, 2, false, {"bob"});
    seeds.push_back({"presence", encoder.input});
  }
  {
    Encoder encoder;
    MCUPing ping;
    encoder.control(ping, 1, 0);
    MCUMute mute(true);
    encoder.control(mute, 2);
    MCUMuteUser muteUser("alice", true);
    encoder.control(muteUser, 3);
    encoder.flagAndNames(kMuteEnableControlAckId, 4, true, {"alice"});
    MCUDisconnectAck disconnected;
    encoder.control(disconnected, 5);
    seeds.push_back({"control", encoder.input});
  }
  {
    Encoder encoder;
    encoder.declaration(videoType(FORMAT_VIDEOINFO2), speexAudioType(), 1);
    encoder.flagAndNames(kPresentId, 2, true, {"alice", "bob", "carol"});
    encoder.audio(1, 0, {0, 2}, 40);
    encoder.audio(1, 1, {}, 40);
    encoder.video(1, 10, 1, 300);
    encoder.video(1, 11, 2, 200);
    encoder.video(1, 18, 0, 200);
    seeds.push_back({"media-v1", encoder.input});
  }
  {
    Encoder encoder;
    encoder.declaration(videoType(FORMAT_VIDEOINFO), speexAudioType(), 1);
    encoder.audio(0, 7, {1}, 30);
    encoder.video(0, 100, 5, 120);
    encoder.video(0, 101, 0, 120);
    seeds.push_back({"media-v0", encoder.input});
  }
  {
    Encoder encoder;
    encoder.declaration(videoType(FORMAT_VIDEOINFO), speexAudioType(), 1);
    encoder.video(1, 1, 1, 3000);
    encoder.audio(1, 1, {0}, 2500);
    encoder.declaration(videoType(FORMAT_VIDEOINFO, testing_support::videoBitmapHeader(16, 16)), speexAudioType(), 2);
    encoder.video(1, 2, 1, 1000);
    seeds.push_back({"fragments-and-redeclaration", encoder.input});
  }
  return seeds;
}
