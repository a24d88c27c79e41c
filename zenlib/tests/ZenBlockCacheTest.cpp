#include "ZenBlockCache.h"

#include <gtest/gtest.h>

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

TEST(ZenBlockCache, KeepsNoMoreThanItsBoundPerThread) {
  onFreshThread([] {
    constexpr size_t kSize = 64;
    constexpr size_t kKept = ZenBlockCache::kMaxCachedBytes / kSize;
    // Allocate one block first, so the thread's lists exist before the frees.
    ZenBlockCache::deallocate(ZenBlockCache::allocate(kSize), kSize);
    std::vector<void*> blocks;
    for (size_t index = 0; index < 2 * kKept; ++index) blocks.push_back(ZenBlockCache::allocate(kSize));
    for (void* block : blocks) ZenBlockCache::deallocate(block, kSize);

    // The first kKept frees were kept; the later ones went back to the general allocator.
    const std::set<void*> kept(blocks.begin(), blocks.begin() + kKept);
    std::vector<void*> again;
    for (size_t index = 0; index < kKept; ++index) again.push_back(ZenBlockCache::allocate(kSize));
    for (void* block : again) EXPECT_TRUE(kept.count(block)) << "a block freed beyond the bound was kept";
    for (void* block : again) ZenBlockCache::deallocate(block, kSize);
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
    // Cached on this thread, then released at its exit.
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
