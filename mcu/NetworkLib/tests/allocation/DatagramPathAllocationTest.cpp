// Replaces the global allocator of this program to count allocations while datagrams go through the packet
// manager. Whatever allocator is underneath, receiving (reassembly and reordering included) may allocate at most
// once per whole packet it delivers, and sending at most twice per frame (the packet and the fragment buffer):
// never per datagram.
#include "PacketManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <random>
#include <span>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_allocations{0};

void* allocateOrNull(size_t size) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate(size_t size) {
  if (void* block = allocateOrNull(size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
// The forms that return null rather than throw (the standard library's temporary buffers use them): every form
// of the pair is replaced, or a block would come from one allocator and go back to the other.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

constexpr size_t kMaxDatagrams = 64;

// The allocations the call makes.
template <class Call>
size_t allocationsOf(Call&& call) {
  g_allocations = 0;
  g_counting = true;
  call();
  g_counting = false;
  return g_allocations.load();
}

// Keeps what it sends in room set aside beforehand and only counts what it receives.
class QuietPacketManager : public PacketManager {
 public:
  QuietPacketManager() : PacketManager(1 << 20, 1 << 20, true, true), m_sent(kMaxDatagrams), m_lengths(kMaxDatagrams) {}

  // The datagrams sent since the last call, received again in the given order.
  void receiveSent(QuietPacketManager& receiver, std::span<const size_t> order) {
    CircularBuffer& ring = receiver.getReceiveRing();
    for (size_t index : order) {
      uint8_t* chunk = ring.next();
      std::memcpy(chunk, m_sent[index].data(), m_lengths[index]);
      MultiplexDatagramPacket datagram(chunk, ring.getChunkSize());
      datagram.setLength(m_lengths[index]);
      receiver.receive(datagram, ZenPeerAddress());
    }
    m_sentCount = 0;
  }

  size_t sentCount() const { return m_sentCount; }

  size_t framesReceived = 0;

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>&, const ZenPeerAddress&) override {}
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>&) override { ++framesReceived; }
  void audioPacketReceived(const std::shared_ptr<AudioDatagramPacket>&) override {}
  void sendPacket(const std::shared_ptr<MultiplexDatagramPacket>& packet, const ZenPeerAddress&) override {
    std::memcpy(m_sent[m_sentCount].data(), packet->getData(), packet->getLength());
    m_lengths[m_sentCount++] = packet->getLength();
  }

 private:
  std::vector<std::array<uint8_t, 1500>> m_sent;
  std::vector<uint32_t> m_lengths;
  size_t m_sentCount = 0;
};

void sendFrame(QuietPacketManager& sender, const std::vector<uint8_t>& frame, uint16_t number) {
  std::shared_ptr<VideoDatagramPacket> packet = sender.createVideoPacket(1, static_cast<uint32_t>(frame.size() + 10));
  packet->setPort(0);
  packet->setFlags(0);
  packet->setNumber(number);
  std::memcpy(packet->getPayload(), frame.data(), frame.size());
  packet->setLength(packet->headerLength() + static_cast<uint32_t>(frame.size()));
  sender.send(packet, ZenPeerAddress());
}

struct Allocations {
  size_t sending = 0;
  size_t receiving = 0;
};

// Sends frames n + 1 and n; the receiver gets their datagrams in that order or shuffled together.
Allocations exchangeFrames(QuietPacketManager& sender, QuietPacketManager& receiver, const std::vector<uint8_t>& frame,
                           uint16_t number, bool shuffled, std::mt19937& random) {
  Allocations allocations;
  allocations.sending = allocationsOf([&] {
    sendFrame(sender, frame, static_cast<uint16_t>(number + 1));
    sendFrame(sender, frame, number);
  });
  std::array<size_t, kMaxDatagrams> order;
  const auto end = order.begin() + static_cast<std::ptrdiff_t>(sender.sentCount());
  std::iota(order.begin(), end, 0);
  if (shuffled) std::shuffle(order.begin(), end, random);
  allocations.receiving =
      allocationsOf([&] { sender.receiveSent(receiver, std::span<const size_t>(order.begin(), end)); });
  return allocations;
}

}  // namespace

TEST(DatagramPath, AllocatesPerPacketNeverPerDatagram) {
  struct Case {
    const char* name;
    size_t frameLength;
  };
  // A frame cut into 26 fragments, and one that goes whole.
  for (const Case& c : {Case{"fragmented", 30000}, Case{"whole", 600}}) {
    SCOPED_TRACE(c.name);
    QuietPacketManager sender;
    QuietPacketManager receiver;
    const std::vector<uint8_t> frame(c.frameLength, 0x5A);
    std::mt19937 random(7);

    // The first round, frame 2 before frame 1, turns ordering on at the receiver.
    uint16_t number = 1;
    exchangeFrames(sender, receiver, frame, number, false, random);
    number = static_cast<uint16_t>(number + 2);
    const size_t framesBefore = receiver.framesReceived;

    constexpr size_t kRounds = 20;
    Allocations total;
    for (size_t i = 0; i < kRounds; ++i, number = static_cast<uint16_t>(number + 2)) {
      const Allocations round = exchangeFrames(sender, receiver, frame, number, true, random);
      total.sending += round.sending;
      total.receiving += round.receiving;
    }

    const size_t frames = receiver.framesReceived - framesBefore;
    EXPECT_EQ(frames, 2 * kRounds);
    EXPECT_LE(total.sending, 2 * 2 * kRounds);
    EXPECT_LE(total.receiving, frames);
  }
}
