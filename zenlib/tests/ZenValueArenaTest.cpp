#include "ZenValueArena.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A value with a body to check, made in an arena as the decoders make theirs.
struct Item {
  explicit Item(int number) : number(number), text("item " + std::to_string(number) + " of a decoded frame") {}
  int number;
  std::string text;
};
using Items = std::vector<std::shared_ptr<Item>>;

Items makeItems(ZenValueArena& arena, int count) {
  Items items;
  for (int number = 0; number < count; ++number)
    items.push_back(std::allocate_shared<Item>(ZenArenaAllocator<Item>(arena), number));
  return items;
}

bool intact(const Item& item, int number) {
  return item.number == number && item.text == "item " + std::to_string(number) + " of a decoded frame";
}

TEST(ZenValueArena, LivesUntilItsHoldAndEveryValueAreGone) {
  const size_t before = ZenValueArena::liveArenas();
  {
    ZenValueArena::make().releaseHold();
    EXPECT_EQ(ZenValueArena::liveArenas(), before) << "an arena without values";
  }
  {
    ZenValueArena& arena = ZenValueArena::make();
    Items items = makeItems(arena, 100);
    items.clear();
    EXPECT_EQ(ZenValueArena::liveArenas(), before + 1) << "freed while its maker still reads";
    arena.releaseHold();
    EXPECT_EQ(ZenValueArena::liveArenas(), before) << "values freed while held, then the hold";
  }
  {
    ZenValueArena& arena = ZenValueArena::make();
    Items items = makeItems(arena, 100);
    // As a decoder that fails half-way drops what it read.
    items.resize(60);
    arena.releaseHold();
    items.resize(1);
    EXPECT_EQ(ZenValueArena::liveArenas(), before + 1) << "freed under a value still held";
    EXPECT_TRUE(intact(*items[0], 0));
    items.clear();
    EXPECT_EQ(ZenValueArena::liveArenas(), before) << "the last value gone after the hold";
  }
}

// A collection gives its items back in one step, on whichever thread drops it.
TEST(ZenValueArena, GivesBackSeveralAllocationsInOneStep) {
  const size_t before = ZenValueArena::liveArenas();
  ZenValueArena& arena = ZenValueArena::make();
  for (int value = 0; value < 5; ++value) arena.allocate(32, 8);
  arena.releaseHold();
  arena.deallocate(4);
  EXPECT_EQ(ZenValueArena::liveArenas(), before + 1) << "freed with an allocation left";
  std::thread([&arena] { arena.deallocate(1); }).join();
  ZenValueArena::make().releaseHold();
  EXPECT_EQ(ZenValueArena::liveArenas(), before);
}

TEST(ZenValueArena, AValueOutlivesTheRestOfItsFrame) {
  const size_t before = ZenValueArena::liveArenas();
  std::shared_ptr<Item> kept;
  {
    ZenValueArena& arena = ZenValueArena::make();
    Items items = makeItems(arena, 1000);
    kept = items[777];
    arena.releaseHold();
  }
  // Values made after it in other arenas must not take its place.
  ZenValueArena& other = ZenValueArena::make();
  const Items others = makeItems(other, 1000);
  other.releaseHold();
  EXPECT_TRUE(intact(*kept, 777));
  EXPECT_EQ(ZenValueArena::liveArenas(), before + 2);
  kept.reset();
  EXPECT_EQ(ZenValueArena::liveArenas(), before + 1);
}

struct CrossThreadCase {
  const char* name;
  // Values freed here before the other threads start, out of kValues.
  int freedHereFirst;
  int threads;
};

constexpr int kValues = 4000;

// The values a decoder made, freed in parts on other threads, at once: each free reads its value first, so that
// memory given back too early shows (AddressSanitizer), and the counts are shared (ThreadSanitizer). The arena
// is gone once the threads have ended and this thread made its next arena, as a decoder does for its next frame.
TEST(ZenValueArena, ValuesFreedOnOtherThreads) {
  const CrossThreadCase cases[] = {
      {"all on one other thread", 0, 1},
      {"half here, the rest on another thread", kValues / 2, 1},
      {"all on four threads at once", 0, 4},
      {"some here, the rest on four threads at once", 100, 4},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t before = ZenValueArena::liveArenas();
    ZenValueArena& arena = ZenValueArena::make();
    Items items = makeItems(arena, kValues);
    arena.releaseHold();
    for (int number = 0; number < test.freedHereFirst; ++number) {
      ASSERT_TRUE(intact(*items[number], number));
      items[number].reset();
    }

    std::vector<Items> shares(test.threads);
    for (int number = test.freedHereFirst; number < kValues; ++number)
      shares[number % test.threads].push_back(std::move(items[number]));
    std::latch start(test.threads);
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (Items& share : shares)
      threads.emplace_back([&start, &damaged, share = std::move(share)]() mutable {
        start.arrive_and_wait();
        for (auto& item : share) {
          if (!intact(*item, item->number)) ++damaged;
          item.reset();
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0);

    ZenValueArena::make().releaseHold();
    EXPECT_EQ(ZenValueArena::liveArenas(), before);
  }
}

// The first block less its header.
constexpr size_t kFirstBlockRoom = ZenValueArena::kFirstBlockSize - alignof(std::max_align_t);

struct RequestCase {
  const char* name;
  size_t bytes;
  size_t alignment;
  // Blocks that the request adds, and then a small request after it.
  size_t newBlocks;
  size_t newBlocksAfterNext;
};

// Requests after 100 bytes taken from the first block; each one's bytes are all written, so that a block too
// small for its request shows under AddressSanitizer.
TEST(ZenValueArena, CarvesRequestsFromBlocksOrGivesThemTheirOwn) {
  const RequestCase cases[] = {
      {"a small one fits the first block", 24, 8, 0, 0},
      {"an odd size at the widest alignment", 13, alignof(std::max_align_t), 0, 0},
      {"the rest of the first block", kFirstBlockRoom - 100, 1, 0, 1},
      {"a byte beyond the rest of the first block", kFirstBlockRoom - 100 + 1, 1, 1, 1},
      // 100 is no multiple of the widest alignment: the request starts 12 bytes further.
      {"the rest of the first block at the widest alignment", kFirstBlockRoom - 112, alignof(std::max_align_t), 0,
       1},
      {"a byte beyond it at the widest alignment", kFirstBlockRoom - 112 + 1, alignof(std::max_align_t), 1, 1},
      {"larger than any block", 3 * ZenValueArena::kMaxBlockSize, 16, 1, 1},
      {"beyond what the first block holds", 2 * ZenValueArena::kFirstBlockSize, 1, 1, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t before = ZenValueArena::liveArenas();
    ZenValueArena& arena = ZenValueArena::make();
    void* first = arena.allocate(100, 1);
    std::memset(first, 1, 100);
    const size_t blocks = arena.blockCount();
    EXPECT_EQ(blocks, 1u);

    void* request = arena.allocate(test.bytes, test.alignment);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(request) % test.alignment, 0u);
    std::memset(request, 2, test.bytes);
    EXPECT_EQ(arena.blockCount(), blocks + test.newBlocks);

    // A block of its own leaves the first block's room to the requests that follow.
    void* next = arena.allocate(64, 8);
    std::memset(next, 3, 64);
    EXPECT_EQ(arena.blockCount(), blocks + test.newBlocksAfterNext);
    EXPECT_EQ(static_cast<const unsigned char*>(first)[99], 1);

    arena.deallocate();
    arena.deallocate();
    EXPECT_EQ(ZenValueArena::liveArenas(), before + 1);
    arena.deallocate();
    arena.releaseHold();
    EXPECT_EQ(ZenValueArena::liveArenas(), before);
  }
}

TEST(ZenValueArena, BlocksGrowWithTheFrame) {
  ZenValueArena& arena = ZenValueArena::make();
  // Blocks double from the first up to the largest: neither a block per value nor small blocks all along.
  size_t taken = 0;
  while (taken < 1024 * 1024) {
    std::memset(arena.allocate(200, 8), 0, 200);
    taken += 200;
  }
  EXPECT_GE(arena.blockCount(), taken / ZenValueArena::kMaxBlockSize);
  EXPECT_LE(arena.blockCount(), taken / ZenValueArena::kMaxBlockSize + 8);
  for (size_t freed = 0; freed < taken / 200; ++freed) arena.deallocate();
  arena.releaseHold();
}

}  // namespace
