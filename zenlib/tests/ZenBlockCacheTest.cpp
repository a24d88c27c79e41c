#include "ZenBlockCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

// Each test runs on a thread of its own, so that it starts with empty lists whatever ran before.
namespace {

template <typename Body>
void onFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

}  // namespace

TEST(ZenBlockCache, ReusesABlockForAnySizeOfItsClassOnly) {
  onFreshThread([] {
    void* block = ZenBlockCache::allocate(33);
    ZenBlockCache::deallocate(block, 33);
    void* sameClass = ZenBlockCache::allocate(48);
    EXPECT_EQ(sameClass, block);
    // The block is as large as its class: filling it is clean under AddressSanitizer.
    std::memset(sameClass, 0xA5, 48);
    ZenBlockCache::deallocate(sameClass, 48);

    void* nextClass = ZenBlockCache::allocate(49);
    EXPECT_NE(nextClass, block);
    std::memset(nextClass, 0xA5, 49);
    ZenBlockCache::deallocate(nextClass, 49);
  });
}

// A thread that frees blocks another thread allocated keeps its bound's worth and hands the rest to the depot in
// batches, from which a thread that allocates takes them again instead of asking the general allocator. A block
// of the cache is never given back to the general allocator here (the depot is far from full), so an address of
// the first thread's blocks can come back only through the cache.
TEST(ZenBlockCache, AThreadThatFreesHandsItsOverflowToThreadsThatAllocate) {
  constexpr size_t kSize = 64;
  constexpr size_t kKept = ZenBlockCache::kMaxCachedBytes / kSize;
  constexpr size_t kCount = 2 * kKept;
  std::vector<void*> blocks;
  onFreshThread([&] {
    for (size_t index = 0; index < kCount; ++index) blocks.push_back(ZenBlockCache::allocate(kSize));
  });
  const std::set<void*> allocated(blocks.begin(), blocks.end());
  onFreshThread([&] {
    for (void* block : blocks) ZenBlockCache::deallocate(block, kSize);
    // While this thread keeps what it may, another one allocates.
    onFreshThread([&] {
      std::vector<void*> again;
      for (size_t index = 0; index < kCount; ++index) again.push_back(ZenBlockCache::allocate(kSize));
      const size_t recycled = static_cast<size_t>(
          std::count_if(again.begin(), again.end(), [&](void* block) { return allocated.count(block) != 0; }));
      EXPECT_GE(recycled, kCount - kKept) << "the freeing thread kept more than its bound";
      EXPECT_LE(recycled, kCount - kKept + ZenBlockCache::kBatchBlocks) << "the freeing thread kept too little";
      for (void* block : again) ZenBlockCache::deallocate(block, kSize);
    });
  });
}

TEST(ZenBlockCache, BlocksOutliveTheirThreadAndMoveBetweenThreads) {
  std::vector<void*> blocks;
  onFreshThread([&] {
    for (size_t size : {1, 16, 100, 128, 129, 4096}) {
      void* block = ZenBlockCache::allocate(size);
      std::memset(block, 0x5A, size);
      blocks.push_back(block);
    }
    // Cached on this thread, then given up at its exit.
    ZenBlockCache::deallocate(ZenBlockCache::allocate(24), 24);
  });
  onFreshThread([&] {
    const size_t sizes[] = {1, 16, 100, 128, 129, 4096};
    ZenBlockCache::deallocate(ZenBlockCache::allocate(16), 16);
    for (size_t index = 0; index < blocks.size(); ++index) ZenBlockCache::deallocate(blocks[index], sizes[index]);
    // The blocks of the ended thread serve this one now.
    void* reused = ZenBlockCache::allocate(100);
    EXPECT_EQ(reused, blocks[2]);
    ZenBlockCache::deallocate(reused, 100);
  });
}
