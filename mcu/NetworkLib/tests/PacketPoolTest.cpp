/*
 * Checks two promises of PacketPool: a block is large enough for what `std::allocate_shared`
 * requests for any of the seven packet classes listed, and freed blocks are handed out again. The
 * sizes come from a probe allocator used in place of the pool; the second test works on the pool
 * directly, over more than one slab and past the block size.
 */
#include "PacketPool.h"

#include "AudioDatagramPacket.h"
#include "CtrlDatagramPacket.h"
#include "VideoDatagramPacket.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Records the largest block std::allocate_shared asks for. Its state is a shared pointer, as a PacketAllocator's
// is, so the control blocks are of the same size.
template <class T>
struct SizeProbe {
  using value_type = T;

  explicit SizeProbe(std::shared_ptr<size_t> largest) : largest(std::move(largest)) {}
  // `std::allocate_shared` rebinds the allocator to an internal type that holds control block and
  // packet together. This conversion passes the shared pointer on, so the rebound copy reports to
  // the same `largest`.
  template <class U>
  SizeProbe(const SizeProbe<U>& other) : largest(other.largest) {}

  T* allocate(size_t n) {
    *largest = std::max(*largest, n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* block, size_t n) { std::allocator<T>().deallocate(block, n); }
  template <class U>
  bool operator==(const SizeProbe<U>&) const {
    return true;
  }

  std::shared_ptr<size_t> largest;
};

template <class Packet>
size_t sharedPacketSize() {
  auto largest = std::make_shared<size_t>(0);
  uint8_t buffer[64] = {};
  std::allocate_shared<Packet>(SizeProbe<Packet>(largest), buffer, sizeof buffer);
  return *largest;
}

}  // namespace

TEST(PacketPool, EveryPacketClassFitsOneBlock) {
  for (size_t size :
       {sharedPacketSize<CtrlDatagramPacket>(), sharedPacketSize<VideoDatagramPacketV0>(),
        sharedPacketSize<VideoDatagramPacketV1NoFragment>(), sharedPacketSize<VideoDatagramPacketV1Fragment>(),
        sharedPacketSize<AudioDatagramPacketV0>(), sharedPacketSize<AudioDatagramPacketV1NoFragment>(),
        sharedPacketSize<AudioDatagramPacketV1Fragment>()}) {
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, PacketPool::kBlockSize);
  }
}

TEST(PacketPool, FreedBlocksServeTheNextRequests) {
  PacketPool::Owner owner = PacketPool::create();
  PacketPool& pool = *owner;
  void* first = pool.allocate(64);
  void* second = pool.allocate(PacketPool::kBlockSize);
  EXPECT_NE(first, second);
  pool.deallocate(first, 64);
  EXPECT_EQ(pool.allocate(100), first);

  // More than one slab, and a request larger than a block.
  std::vector<void*> blocks;
  for (size_t i = 0; i < 2 * PacketPool::kBlocksPerSlab; ++i) blocks.push_back(pool.allocate(8));
  // Sorting brings equal pointers together, so `adjacent_find` catches a block handed out twice
  // while still in use.
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end());
  void* large = pool.allocate(PacketPool::kBlockSize + 1);
  pool.deallocate(large, PacketPool::kBlockSize + 1);
  for (void* block : blocks) pool.deallocate(block, 8);
  pool.deallocate(second, PacketPool::kBlockSize);
  // Memory goes back with the size it was requested with: `first` was last taken with 100, not 64.
  pool.deallocate(first, 100);
}
