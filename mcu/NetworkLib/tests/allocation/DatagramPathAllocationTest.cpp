// Replaces the global allocator of this program to count allocations while datagrams go through the packet
// manager: sending with fragmentation, receiving, reassembly and reordering must make none once warmed up, also
// when the frames are released on another thread.
#include "PacketManager.h"
#include "ZenBlockCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<size_t> g_allocations{0};

void* allocate(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

namespace {

constexpr size_t kFrameLength = 30000;
constexpr size_t kMaxDatagrams = 64;

// Releases the packets it is given on a thread of its own, when told to: the thread that releases them is then the
// same on every run.
class ReleasingThread {
 public:
  ReleasingThread() : m_thread([this] { run(); }) {}
  ~ReleasingThread() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  void keep(const std::shared_ptr<VideoDatagramPacket>& packet) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_kept.at(m_keptCount++) = packet;
  }

  // Releases what was kept, on the thread; false when it did not finish in time.
  bool releaseAll() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_releasing = true;
    m_wake.notify_all();
    return m_done.wait_for(guard, std::chrono::seconds(30), [this] { return !m_releasing; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      m_wake.wait(guard, [this] { return m_releasing || m_stopping; });
      if (!m_releasing) return;
      for (size_t i = 0; i < m_keptCount; ++i) m_kept[i].reset();
      m_keptCount = 0;
      m_releasing = false;
      m_done.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::array<std::shared_ptr<VideoDatagramPacket>, 4> m_kept;
  size_t m_keptCount = 0;
  bool m_releasing = false;
  bool m_stopping = false;
  std::thread m_thread;
};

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
  size_t bytesReceived = 0;
  // Where whole frames go on to, if anywhere.
  ReleasingThread* releasingThread = nullptr;

 protected:
  void controlPacketReceived(const std::shared_ptr<CtrlDatagramPacket>&, const ZenPeerAddress&) override {}
  void videoPacketReceived(const std::shared_ptr<VideoDatagramPacket>& packet) override {
    ++framesReceived;
    bytesReceived += packet->getPayloadLength();
    if (releasingThread) releasingThread->keep(packet);
  }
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

// Sends frames n + 1 and n; the receiver gets their fragments in that order or shuffled together.
void exchangeFrames(QuietPacketManager& sender, QuietPacketManager& receiver, const std::vector<uint8_t>& frame,
                    uint16_t number, bool shuffled, std::mt19937& random) {
  sendFrame(sender, frame, static_cast<uint16_t>(number + 1));
  sendFrame(sender, frame, number);
  std::array<size_t, kMaxDatagrams> order;
  const auto end = order.begin() + static_cast<std::ptrdiff_t>(sender.sentCount());
  std::iota(order.begin(), end, 0);
  if (shuffled) std::shuffle(order.begin(), end, random);
  sender.receiveSent(receiver, std::span<const size_t>(order.begin(), end));
}

}  // namespace

TEST(DatagramPath, AllocatesNothingOnceWarmedUp) {
  QuietPacketManager sender;
  QuietPacketManager receiver;
  const std::vector<uint8_t> frame(kFrameLength, 0x5A);
  std::mt19937 random(7);

  // Warm-up: the caches fill, and the first round, frame 2 before frame 1, turns ordering on at the receiver.
  uint16_t number = 1;
  for (int i = 0; i < 4; ++i, number = static_cast<uint16_t>(number + 2))
    exchangeFrames(sender, receiver, frame, number, i > 0, random);
  const size_t framesBefore = receiver.framesReceived;

  g_counting = true;
  for (int i = 0; i < 20; ++i, number = static_cast<uint16_t>(number + 2))
    exchangeFrames(sender, receiver, frame, number, true, random);
  g_counting = false;

  EXPECT_EQ(g_allocations.load(), 0u);
  EXPECT_EQ(receiver.framesReceived - framesBefore, 40u);
}

// The frames go on to a thread of their own, as the network filter's output threads take them, and are released
// there: their blocks must still come back to the receiving thread.
TEST(DatagramPath, PacketsReleasedOnAnotherThreadComeBackWithoutAllocating) {
  QuietPacketManager sender;
  QuietPacketManager receiver;
  ReleasingThread releasing;
  receiver.releasingThread = &releasing;
  const std::vector<uint8_t> frame(kFrameLength, 0x5A);
  std::mt19937 random(7);

  // The releasing thread keeps its cache's bound of blocks before it hands any over: enough frames to fill it (a
  // packet with its control block takes more than 64 bytes).
  constexpr size_t kWarmUpRounds = ZenBlockCache::kMaxCachedBytes / 64 / 2;
  uint16_t number = 1;
  for (size_t i = 0; i < kWarmUpRounds; ++i, number = static_cast<uint16_t>(number + 2)) {
    exchangeFrames(sender, receiver, frame, number, i > 0, random);
    ASSERT_TRUE(releasing.releaseAll());
  }
  const size_t framesBefore = receiver.framesReceived;

  g_counting = true;
  for (int i = 0; i < 64; ++i, number = static_cast<uint16_t>(number + 2)) {
    exchangeFrames(sender, receiver, frame, number, true, random);
    ASSERT_TRUE(releasing.releaseAll());
  }
  g_counting = false;

  EXPECT_EQ(g_allocations.load(), 0u);
  EXPECT_EQ(receiver.framesReceived - framesBefore, 128u);
}
