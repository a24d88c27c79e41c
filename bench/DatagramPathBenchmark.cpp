// The media datagram path of the packet manager for a 30 kB video frame: fragmenting it on sending, and receiving
// its fragments (in order, those of two frames shuffled together within the reorder window, or in order with every
// other frame longer) through reassembly and reordering, beside a memcpy of the frame and beside the two copies
// that receiving makes anyway.
// Bytes/s count the frame's payload; items are frames.
#include "MemcpyFloor.h"
#include "PacketManager.h"
#include "VideoDatagramPacket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kFrameLength = 30000;
constexpr size_t kRingSize = 1 << 20;
constexpr size_t kShuffles = 16;

// The socket is a counter: sent datagrams are counted (and kept while setting up), received frames counted.
class BenchPacketManager : public PacketManager {
 public:
  BenchPacketManager() : PacketManager(kRingSize, kRingSize, true, true) {}

  // One received datagram, written into the next chunk of the receive ring as the socket would, renumbered (the
  // number of a version-1 header is its bytes 2 and 3, little-endian).
  void feed(const std::vector<uint8_t>& datagram, uint16_t number) {
    CircularBuffer& ring = getReceiveRing();
    uint8_t* chunk = ring.next();
    std::memcpy(chunk, datagram.data(), datagram.size());
    chunk[2] = static_cast<uint8_t>(number);
    chunk[3] = static_cast<uint8_t>(number >> 8);
    m_received.setBuffer(chunk, ring.getChunkSize(), false);
    m_received.setLength(static_cast<uint32_t>(datagram.size()));
    receive(m_received, m_peer);
  }

  void sendFrame(const std::vector<uint8_t>& frame, uint16_t number) {
    std::shared_ptr<VideoDatagramPacket> packet = createVideoPacket(1, static_cast<uint32_t>(frame.size()) + 16);
    packet->setPort(0);
    packet->setFlags(0);
    packet->setNumber(number);
    std::memcpy(packet->getPayload(), frame.data(), frame.size());
    packet->setLength(packet->headerLength() + static_cast<uint32_t>(frame.size()));
    send(packet, m_peer);
  }

  std::vector<std::vector<uint8_t>>* captured = nullptr;
  size_t datagramsSent = 0;
  size_t framesReceived = 0;
  size_t bytesReceived = 0;

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>&, const ZenPeerAddress&) override {}
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) override {
    ++framesReceived;
    bytesReceived += packet->getPayloadLength();
  }
  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>&) override {}
  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress&) override {
    ++datagramsSent;
    if (captured) captured->emplace_back(packet->getData(), packet->getData() + packet->getLength());
  }

 private:
  ZenPeerAddress m_peer;
  // The datagram object is kept and pointed at each chunk, as the network filter's receive thread does.
  MultiplexDatagramPacket m_received{nullptr, 0};
};

std::vector<uint8_t> videoFrame(uint32_t length = kFrameLength) {
  std::vector<uint8_t> frame(length);
  std::mt19937 random(11);
  for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random());
  return frame;
}

// The fragments of one frame as a peer sends them, at the default maximum packet size.
std::vector<std::vector<uint8_t>> fragments(uint32_t length = kFrameLength) {
  BenchPacketManager sender;
  std::vector<std::vector<uint8_t>> datagrams;
  sender.captured = &datagrams;
  sender.sendFrame(videoFrame(length), 0);
  return datagrams;
}

void countFrames(benchmark::State& state, size_t frames, size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void DatagramPathMemcpy(benchmark::State& state) { memcpyFloor(state, videoFrame()); }
BENCHMARK(DatagramPathMemcpy);

// The bytes that receiving moves whatever the packet handling costs: each datagram into a chunk of a receive ring
// (the socket's copy) and the fragments' payloads joined into one slice of the ring.
void DatagramPathCopies(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> datagrams = fragments();
  uint8_t room[16];
  const uint32_t header = VideoDatagramPacketV1Fragment(room, sizeof room).headerLength();
  CircularBuffer ring(kRingSize);
  std::vector<uint8_t*> chunks(datagrams.size());
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t index = 0; index < datagrams.size(); ++index) {
      chunks[index] = ring.next();
      std::memcpy(chunks[index], datagrams[index].data(), datagrams[index].size());
    }
    uint8_t* joined = ring.allocate(kFrameLength + header);
    for (size_t index = 0; index < datagrams.size(); ++index) {
      const size_t payload = datagrams[index].size() - header;
      std::memcpy(joined, chunks[index] + header, payload);
      joined += payload;
      bytes += payload;
    }
    benchmark::ClobberMemory();
  }
  countFrames(state, state.iterations(), bytes);
}
BENCHMARK(DatagramPathCopies);

// The frame into a packet of the send ring, then cut into fragments through the one fragment buffer.
void DatagramPathFragment(benchmark::State& state) {
  const std::vector<uint8_t> frame = videoFrame();
  BenchPacketManager sender;
  uint16_t number = 0;
  for (auto _ : state) sender.sendFrame(frame, number++);
  state.counters["datagrams_per_frame"] =
      benchmark::Counter(static_cast<double>(sender.datagramsSent) / static_cast<double>(state.iterations()));
  countFrames(state, state.iterations(), state.iterations() * frame.size());
}
BENCHMARK(DatagramPathFragment);

// Each iteration receives frames n and n + 1: their fragments in order, or (argument 1) frame n + 1's and n's
// fragments shuffled together, which holds fragments of both at once and releases n + 1 only after n, or
// (argument 2) in order with frame n + 1 half as long again, more fragments than the frame before had.
void DatagramPathReceive(benchmark::State& state) {
  const bool shuffled = state.range(0) == 1;
  const bool growing = state.range(0) == 2;
  state.SetLabel(shuffled ? "shuffled" : growing ? "in order, every other frame longer" : "in order");
  const std::vector<std::vector<uint8_t>> datagrams = fragments();
  const std::vector<std::vector<uint8_t>> longer = growing ? fragments(kFrameLength * 3 / 2) : datagrams;

  // Frame n's fragments, then frame n + 1's, each with its frame's offset from n; resolved here, so that feeding
  // a datagram takes the same steps in every order.
  struct Arrival {
    const std::vector<uint8_t>* datagram;
    uint16_t frame;
  };
  std::vector<Arrival> inOrder;
  for (const std::vector<uint8_t>& datagram : datagrams) inOrder.push_back({&datagram, 0});
  for (const std::vector<uint8_t>& datagram : longer) inOrder.push_back({&datagram, 1});
  std::vector<std::vector<Arrival>> orders(shuffled ? kShuffles : 1, inOrder);
  std::mt19937 random(7);
  if (shuffled)
    for (std::vector<Arrival>& order : orders) std::shuffle(order.begin(), order.end(), random);

  BenchPacketManager receiver;
  // Frames 1 then 0 switch ordering on, as a receiver soon finds after its first late packet.
  for (const std::vector<uint8_t>& datagram : longer) receiver.feed(datagram, 1);
  for (const std::vector<uint8_t>& datagram : datagrams) receiver.feed(datagram, 0);
  const size_t framesBefore = receiver.framesReceived;
  const size_t bytesBefore = receiver.bytesReceived;

  uint16_t number = 2;
  size_t round = 0;
  for (auto _ : state) {
    for (const Arrival& arrival : orders[round++ % orders.size()])
      receiver.feed(*arrival.datagram, static_cast<uint16_t>(number + arrival.frame));
    number = static_cast<uint16_t>(number + 2);
  }
  const size_t frames = receiver.framesReceived - framesBefore;
  if (frames != 2 * static_cast<size_t>(state.iterations())) state.SkipWithError("frames were lost on the way");
  countFrames(state, frames, receiver.bytesReceived - bytesBefore);
}
BENCHMARK(DatagramPathReceive)->DenseRange(0, 2);

}  // namespace
