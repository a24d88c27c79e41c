// The packet manager's receive path, fed a sequence of datagrams as the receiving thread hands them over: each
// received into the next chunk of the receive ring, the rest of the chunk poisoned, then given to receive. Byte 0 of
// the input sets reordering of video (bit 0) and audio (bit 1) and the size of the receive ring (bits 2-4: 0 a ring
// that never wraps, else a small one); then come the datagrams, each a 16-bit little-endian length and its bytes (at
// most a chunk).
//
// What is delivered must be live, and be either a datagram exactly as received or a joined packet made of
// fragments received for its stream and number: the header of a fragment 0, then fragment payloads in index order,
// the last one a last fragment. Where the ring never wraps, a stream that has turned ordering on (seen from the
// whole packets that reach it) must never deliver a packet 1 to 14 numbers behind the one before.
#include "FuzzSupport.h"
#include "PacketManager.h"
#include "ReceivedPacket.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <unordered_map>

namespace {

using fuzz_support::Bytes;
using fuzz_support::packetOf;

constexpr size_t kChunkSize = CircularBuffer::kDefaultChunkSize;
// 0 stands for a ring that never wraps.
constexpr size_t kRingSizes[8] = {0, 1500, 2999, 4500, 6000, 7777, 12000, 30000};
// The receive contexts: video ports 0 to 15, then audio.
constexpr size_t kAudioStream = PacketManager::kVideoContexts;
constexpr size_t kStreams = kAudioStream + 1;

struct Options {
  bool reorderVideo;
  bool reorderAudio;
  size_t ringSize;
};

uint8_t configByte(bool reorderVideo, bool reorderAudio, uint8_t ringChoice) {
  return static_cast<uint8_t>((reorderVideo ? 1 : 0) | (reorderAudio ? 2 : 0) | ringChoice << 2);
}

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

// A fragment as received, for checking the joined packets made of it.
struct Fragment {
  // Header bytes 1 up to the fragment index: what a joined packet's header holds after byte 0.
  Bytes header;
  Bytes payload;
  bool last;
};

// What a stream has shown of its ordering, followed while its numbers stay 16-bit.
struct StreamOrder {
  bool followed = true;
  bool ordering = false;
  int64_t last = -1;
  std::optional<bool> wide;  // the stream's numbers are 32 bits wide (version 0)
};

struct Delivered {
  size_t stream;
  uint32_t number;
};

// The receive context a datagram goes to, its number and whether it is a fragment.
struct Routing {
  size_t stream;
  uint32_t number;
  bool fragment;
  bool wide;  // a version-0 number, 32 bits wide
};

class FuzzedPacketManager : public PacketManager {
 public:
  FuzzedPacketManager(const Options& options, size_t ringSize, size_t chunkSize)
      : PacketManager(ringSize, kChunkSize, options.reorderVideo, options.reorderAudio), m_options(options) {
    getReceiveRing().setChunkSize(static_cast<uint32_t>(chunkSize));
  }

  // The datagram received into the next chunk, then handed to receive; where it went is in routing, what came out
  // in delivered.
  void feed(std::span<const uint8_t> datagram) {
    delivered.clear();
    CircularBuffer& ring = getReceiveRing();
    uint8_t* chunk = ring.next();
    if (!datagram.empty()) std::memcpy(chunk, datagram.data(), datagram.size());
    // What an earlier datagram left after this one's end: reading it is a fault, until the ring hands it out again.
    ASAN_POISON_MEMORY_REGION(chunk + datagram.size(), ring.getChunkSize() - datagram.size());
    MultiplexDatagramPacket received(chunk, ring.getChunkSize());
    received.setLength(static_cast<uint32_t>(datagram.size()));
    received.setRingSlice(ring, ring.positionOf(chunk));
    m_received.insert_or_assign(chunk, Received{received, Bytes(datagram.begin(), datagram.end())});
    routing = route(received);
    try {
      receive(received, ZenPeerAddress());
    } catch (const DatagramException&) {    // shorter than its header
    } catch (const std::overflow_error&) {  // a joined packet longer than the ring
    }
  }

  // What the last datagram fed made come out.
  std::vector<Delivered> delivered;
  // The receive context of the last datagram fed, when it went to one.
  std::optional<Routing> routing;

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>& packet, const ZenPeerAddress&) override {
    FUZZ_REQUIRE(isAsReceived(*packet));
  }

  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) override {
    checkMedia(*packet, packet->getPort(), m_options.reorderVideo);
  }

  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>& packet) override {
    checkMedia(*packet, kAudioStream, m_options.reorderAudio);
  }

  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>&, const ZenPeerAddress&) override {
    fuzz_support::fail("the receive path sent a datagram", __FILE__, __LINE__);
  }

 private:
  struct Received {
    MultiplexDatagramPacket view;
    Bytes bytes;
  };

  static uint64_t key(size_t stream, uint32_t number) { return static_cast<uint64_t>(stream) << 32 | number; }

  // A delivered packet over the chunk of a datagram that is still live must be that datagram, unchanged.
  bool isAsReceived(const MultiplexDatagramPacket& packet) const {
    FUZZ_REQUIRE(packet.isLive());
    const auto found = m_received.find(packet.getData());
    if (found == m_received.end() || !found->second.view.isLive()) return false;
    const Bytes& bytes = found->second.bytes;
    FUZZ_REQUIRE(packet.getLength() == bytes.size());
    FUZZ_REQUIRE(std::memcmp(packet.getData(), bytes.data(), bytes.size()) == 0);
    return true;
  }

  // Reads a received media datagram as the receiver types it by its first byte: records it when it is a fragment
  // of a stream, and tells the receive context it goes to when its stream reorders.
  std::optional<Routing> route(const MultiplexDatagramPacket& received) {
    if (received.getLength() == 0) return std::nullopt;
    const uint8_t firstByte = received.getData()[0];
    if (!first_byte::isValid(firstByte)) return std::nullopt;
    const bool v1 = first_byte::version(firstByte) == 1;
    const bool fragment = v1 && first_byte::fragmentFormat(firstByte);
    std::optional<Routing> result;
    const auto take = [&](size_t stream, const MultiplexDatagramPacket& packet, bool reordering) {
      if (fragment) recordFragment(stream, packet);
      if (reordering) result = Routing{stream, packet.getNumber(), fragment, !v1};
    };
    const auto video = [&](const auto& packet) {
      // A port beyond the receive contexts is no stream: its fragments are never joined.
      if (packet && packet->getPort() < PacketManager::kVideoContexts)
        take(packet->getPort(), *packet, m_options.reorderVideo);
    };
    const auto audio = [&](const auto& packet) {
      if (packet) take(kAudioStream, *packet, m_options.reorderAudio);
    };

    if (first_byte::type(firstByte) == DatagramType::Video) {
      if (!v1) {
        video(packetOf<VideoDatagramPacketV0>(received));
      } else if (fragment) {
        video(packetOf<VideoDatagramPacketV1Fragment>(received));
      } else {
        video(packetOf<VideoDatagramPacketV1NoFragment>(received));
      }
    } else if (first_byte::type(firstByte) == DatagramType::Audio) {
      if (!v1) {
        audio(packetOf<AudioDatagramPacketV0>(received));
      } else if (fragment) {
        audio(packetOf<AudioDatagramPacketV1Fragment>(received));
      } else {
        audio(packetOf<AudioDatagramPacketV1NoFragment>(received));
      }
    }
    return result;
  }

  void recordFragment(size_t stream, const MultiplexDatagramPacket& fragment) {
    std::vector<std::vector<Fragment>>& slots = m_fragments[key(stream, fragment.getNumber())];
    slots.resize(FragmentedPacketHelper::kMaxFragments);
    const uint8_t* data = fragment.getData();
    const uint8_t* payload = fragment.getPayload();
    slots[fragment.getFragmentIndex()].push_back({Bytes(data + 1, data + fragment.headerLength() - 1),
                                                  Bytes(payload, payload + fragment.getPayloadLength()),
                                                  !fragment.hasMoreFragments()});
  }

  void checkMedia(const MultiplexDatagramPacket& packet, size_t stream, bool reordering) {
    // Read whole, for AddressSanitizer.
    Bytes payload(packet.getPayload(), packet.getPayload() + packet.getPayloadLength());
    if (!isAsReceived(packet)) {
      // Only a receive context joins fragments.
      FUZZ_REQUIRE(reordering);
      requireJoined(packet, stream, payload);
    }
    delivered.push_back({stream, packet.getNumber()});
  }

  // Whether some choice of the fragments received for the packet's stream and number makes up the packet.
  void requireJoined(const MultiplexDatagramPacket& joined, size_t stream, const Bytes& payload) const {
    FUZZ_REQUIRE(joined.getVersion() == 1 && !joined.isFragmentFormat() && !joined.hasMoreFragments());
    const auto found = m_fragments.find(key(stream, joined.getNumber()));
    FUZZ_REQUIRE(found != m_fragments.end());
    const std::vector<std::vector<Fragment>>& slots = found->second;
    const Bytes header(joined.getData() + 1, joined.getData() + joined.headerLength());

    // Payload offsets that fragments 0 to index - 1 can reach.
    std::vector<size_t> reached{0};
    for (size_t index = 0; index < slots.size() && !reached.empty(); ++index) {
      std::vector<size_t> next;
      for (size_t offset : reached) {
        for (const Fragment& fragment : slots[index]) {
          if (index == 0 && fragment.header != header) continue;
          const size_t end = offset + fragment.payload.size();
          if (end > payload.size() || !std::equal(fragment.payload.begin(), fragment.payload.end(),
                                                  payload.begin() + static_cast<std::ptrdiff_t>(offset)))
            continue;
          if (fragment.last && end == payload.size()) return;
          if (!fragment.last) next.push_back(end);
        }
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      reached = std::move(next);
    }
    fuzz_support::fail("a joined packet that its fragments do not make up", __FILE__, __LINE__);
  }

  Options m_options;
  std::unordered_map<const uint8_t*, Received> m_received;
  std::unordered_map<uint64_t, std::vector<std::vector<Fragment>>> m_fragments;
};

// Follows the ordering of the stream the datagram went to, from what it delivered.
void followOrder(StreamOrder& order, const Routing& routing, const FuzzedPacketManager& manager) {
  if (!order.followed) return;
  if (order.wide && *order.wide != routing.wide) {
    // Numbers of both widths in one stream follow no single order.
    order.followed = false;
    return;
  }
  order.wide = routing.wide;
  const std::vector<Delivered>& delivered = manager.delivered;
  if (!order.ordering) {
    // Released as it comes, unless it is 1 to 4 behind the last released: that one turns ordering on.
    const auto number = static_cast<int64_t>(routing.number);
    const bool fewBehind = static_cast<uint64_t>(order.last - number - 1) <= 3;
    if (routing.fragment && delivered.empty()) {
      // The packet is unfinished, or it was joined and turned ordering on: nothing outside tells which (a packet
      // may take its room in the ring before it is complete), so the stream is followed no further.
      if (fewBehind) order.followed = false;
      return;
    }
    if (fewBehind) {
      order.ordering = true;
      FUZZ_REQUIRE(delivered.empty());
    } else {
      FUZZ_REQUIRE(delivered.size() == 1 && delivered[0].number == routing.number);
      order.last = number;
    }
    return;
  }
  for (const Delivered& packet : delivered) {
    FUZZ_REQUIRE(packet.stream == routing.stream);
    // Never one of the 14 numbers just behind the last released, at the width the stream's numbers wrap.
    const uint32_t ahead = packet.number - static_cast<uint32_t>(order.last);
    FUZZ_REQUIRE(routing.wide ? ahead < 0xFFFFFFFFu - 13 : static_cast<uint16_t>(ahead) < 65522);
    order.last = packet.number;
  }
}

// Datagrams as a peer's packet manager sends them: fragmented where longer than its maximum packet size.
class SeedSender : public PacketManager {
 public:
  SeedSender() : PacketManager(1 << 16, 1 << 16, true, true) { setMaxPacketSize(300); }

  std::vector<Bytes> video(uint8_t port, uint16_t number, size_t payloadLength, uint8_t flags = 0x01) {
    auto packet = createVideoPacket(1, static_cast<uint32_t>(payloadLength + 8));
    packet->setPort(port);
    packet->setFlags(flags);
    packet->setNumber(number);
    return sent(packet, payloadLength, number);
  }

  std::vector<Bytes> audio(uint16_t number, size_t payloadLength, std::initializer_list<uint32_t> talking,
                           uint8_t version = 1) {
    auto packet = createAudioPacket(version, static_cast<uint32_t>(payloadLength + 16));
    packet->initBitmap(talking.size() == 0 ? 0 : std::max(talking));
    for (uint32_t index : talking) packet->setTalking(index, true);
    packet->setNumber(number);
    return sent(packet, payloadLength, number);
  }

  Bytes control(uint8_t version) {
    auto packet = createCtrlPacket(version, 32);
    packet->rewind();
    packet->writeU32(7).writeU32(1000);
    return {packet->getData(), packet->getData() + packet->getLength()};
  }

  Bytes videoV0(uint8_t port, uint32_t number) {
    auto packet = createVideoPacket(0, 64);
    packet->setPort(port);
    packet->setFlags(0x05);
    packet->setNumber(number);
    packet->setLength(packet->headerLength() + 20);
    return {packet->getData(), packet->getData() + packet->getLength()};
  }

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>&, const ZenPeerAddress&) override {}
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>&) override {}
  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>&) override {}
  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress&) override {
    m_sent.emplace_back(packet->getData(), packet->getData() + packet->getLength());
  }

 private:
  std::vector<Bytes> sent(const std::shared_ptr<MultiplexDatagramPacket>& packet, size_t payloadLength,
                          uint16_t number) {
    for (size_t i = 0; i < payloadLength; ++i) packet->getPayload()[i] = static_cast<uint8_t>(i * 7 + number);
    packet->setLength(packet->headerLength() + static_cast<uint32_t>(payloadLength));
    m_sent.clear();
    send(packet, ZenPeerAddress());
    return std::move(m_sent);
  }

  std::vector<Bytes> m_sent;
};

void append(std::vector<Bytes>& datagrams, const std::vector<Bytes>& more) {
  datagrams.insert(datagrams.end(), more.begin(), more.end());
}

// A fixed shuffle: mt19937 gives the same numbers everywhere.
std::vector<Bytes> shuffled(std::vector<Bytes> datagrams, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = datagrams.size(); i > 1; --i) std::swap(datagrams[i - 1], datagrams[random() % i]);
  return datagrams;
}

Bytes input(uint8_t config, const std::vector<Bytes>& datagrams) {
  Bytes bytes{config};
  for (const Bytes& datagram : datagrams) {
    bytes.push_back(static_cast<uint8_t>(datagram.size()));
    bytes.push_back(static_cast<uint8_t>(datagram.size() >> 8));
    bytes.insert(bytes.end(), datagram.begin(), datagram.end());
  }
  return bytes;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  SeedSender sender;
  // Whole packets and frames of three fragments, in order.
  std::vector<Bytes> inOrder;
  for (uint16_t number = 8; number <= 13; ++number)
    append(inOrder, sender.video(3, number, number == 8 || number == 9 || number == 12 ? 200 : 650));

  // Ordering on (9 then 8), then frames in pairs, the later first and their fragments mixed.
  const auto pairsShuffled = [](std::vector<Bytes> start, const std::vector<std::vector<Bytes>>& frames,
                                uint32_t seed) {
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
      std::vector<Bytes> pair = frames[i + 1];
      append(pair, frames[i]);
      append(start, shuffled(pair, seed + static_cast<uint32_t>(i)));
    }
    return start;
  };
  std::vector<Bytes> orderingOn = sender.video(3, 9, 20);
  append(orderingOn, sender.video(3, 8, 20));
  std::vector<std::vector<Bytes>> frames;
  for (uint16_t number = 10; number <= 15; ++number) frames.push_back(sender.video(3, number, 650));

  std::vector<Bytes> wrapStart = sender.video(0, 65531, 20);
  append(wrapStart, sender.video(0, 65530, 20));
  std::vector<std::vector<Bytes>> wrapFrames;
  for (uint16_t number : {65532, 65533, 65534, 65535, 0, 1}) wrapFrames.push_back(sender.video(0, number, 650));

  std::vector<std::vector<Bytes>> audioFrames;
  for (uint16_t number = 40; number <= 43; ++number) audioFrames.push_back(sender.audio(number, 600, {0, 5, 17}));
  std::vector<Bytes> audio = pairsShuffled(sender.audio(39, 50, {2}, 0), audioFrames, 30);
  append(audio, sender.audio(44, 50, {}));

  // Repeats, a changed fragment, a fragment past the last and a second last fragment.
  const std::vector<Bytes> frame = sender.video(15, 100, 900);
  std::vector<Bytes> repeats{frame[0], frame[0], frame[1]};
  Bytes changed = frame[1];
  changed.back() ^= 0xFF;
  repeats.push_back(changed);
  repeats.push_back(frame[3]);
  repeats.push_back(frame[0]);
  repeats.push_back(frame[2]);
  Bytes beyond = frame[3];
  beyond[4] = 4;
  repeats.push_back(beyond);
  append(repeats, frame);
  Bytes secondLast = frame[1];
  secondLast[0] = first_byte::compose(DatagramType::Video, false, true, 1);
  repeats.push_back(secondLast);

  // The window rules on whole packets, ordering turned on by 3.
  std::vector<Bytes> window;
  for (uint16_t number : {1, 2, 4, 3, 5, 7, 6, 8, 12, 13, 11, 10, 30, 32, 34, 33, 31, 60, 60, 58, 61})
    append(window, sender.video(1, number, 10));

  const std::vector<Bytes> streams = {
      sender.video(0, 5, 40)[0],
      sender.video(15, 5, 40)[0],
      sender.video(16, 5, 40)[0],
      sender.video(40, 5, 700)[0],
      sender.videoV0(2, 7),
      sender.videoV0(200, 8),
      sender.control(0),
      sender.control(1),
      sender.audio(9, 30, {1}, 0)[0],
      Bytes{0x03, 0x00},
      Bytes{0x23, 1, 2, 3},
      Bytes{0xF1, 0, 0, 0, 0},
      Bytes{0x11},
      Bytes{0x1D, 0x0C, 0x05},
      Bytes{0x12, 0x00, 0x00, 0xE0},
  };

  const std::vector<Bytes> video = pairsShuffled(orderingOn, frames, 10);
  std::vector<Bytes> mixed = video;
  append(mixed, audio);

  const uint8_t roomy = configByte(true, true, 0);
  return {
      {"video_in_order", input(roomy, inOrder)},
      {"video_shuffled", input(roomy, video)},
      {"video_wrap", input(roomy, pairsShuffled(wrapStart, wrapFrames, 20))},
      {"audio_shuffled", input(roomy, audio)},
      {"fragment_repeats", input(roomy, repeats)},
      {"ordering_window", input(roomy, window)},
      {"streams_and_malformed", input(roomy, streams)},
      {"ring_of_four_chunks", input(configByte(true, true, 4), inOrder)},
      {"ring_of_twenty_chunks", input(configByte(true, true, 7), shuffled(mixed, 4))},
      {"ring_of_one_chunk", input(configByte(true, true, 1), inOrder)},
      {"reordering_off", input(configByte(false, false, 0), shuffled(mixed, 5))},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Options options{(data[0] & 1) != 0, (data[0] & 2) != 0, kRingSizes[(data[0] >> 2) & 7]};
  const std::vector<std::span<const uint8_t>> datagrams = splitDatagrams({data + 1, size - 1});
  // The ring that never wraps is sized to the input, as every byte of it is touched once per input: its chunks
  // hold the longest datagram and one byte more to poison after it. A chunk per datagram, at most every byte again
  // in packets joined at the end, and room taken ahead for at most one packet per packet joined, of a quarter more
  // fragments than that one plus one, then twice that once more, no fragment longer than the longest datagram: the
  // ring never comes round.
  const bool roomy = options.ringSize == 0;
  size_t longest = 0;
  for (std::span<const uint8_t> datagram : datagrams) longest = std::max(longest, datagram.size());
  const size_t chunkSize = roomy ? longest + 1 : kChunkSize;
  const size_t ringSize =
      roomy ? chunkSize * (datagrams.size() + 1) + 7 * longest * datagrams.size() + size : options.ringSize;

  FuzzedPacketManager manager(options, ringSize, chunkSize);
  StreamOrder orders[kStreams];
  for (std::span<const uint8_t> datagram : datagrams) {
    manager.feed(datagram);
    if (roomy && manager.routing) followOrder(orders[manager.routing->stream], *manager.routing, manager);
  }
  return 0;
}
