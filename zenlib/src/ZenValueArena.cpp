#include "ZenValueArena.h"

#include <algorithm>

namespace {

std::atomic<size_t> g_liveArenas{0};

// Set once the thread's counted frees were taken at its end: later frees go to the shared count at once.
thread_local bool t_ended = false;

}  // namespace

// Takes the thread's counted frees from the shared count when the thread ends.
class ZenArenaFreesFlush {
 public:
  ZenArenaFreesFlush() = default;
  ZenArenaFreesFlush(const ZenArenaFreesFlush&) = delete;
  ZenArenaFreesFlush& operator=(const ZenArenaFreesFlush&) = delete;
  ~ZenArenaFreesFlush() {
    t_ended = true;
    ZenValueArena::flushFrees();
  }
};

namespace {

thread_local ZenArenaFreesFlush t_flushAtEnd;

}  // namespace

ZenValueArena& ZenValueArena::make() {
  // A decoding thread delays no arena past its next decode.
  flushFrees();
  g_liveArenas.fetch_add(1, std::memory_order_relaxed);
  return *new ZenValueArena;
}

ZenValueArena::~ZenValueArena() {
  for (Block* block = firstBlock; block;) {
    Block* next = block->next;
    ::operator delete(block);
    block = next;
  }
  g_liveArenas.fetch_sub(1, std::memory_order_relaxed);
}

size_t ZenValueArena::liveArenas() { return g_liveArenas.load(std::memory_order_relaxed); }

void* ZenValueArena::allocateFromNewBlock(size_t bytes, size_t alignment) {
  constexpr size_t kHeader = alignof(std::max_align_t);
  static_assert(sizeof(Block) <= kHeader);
  // A block's end, the new limit, stays a multiple of every alignment that allocate serves.
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ % kHeader == 0);
  if (bytes > SIZE_MAX - kHeader - alignment) throw std::bad_alloc();
  const size_t needed = kHeader + bytes + alignment;
  const bool ownBlock = bytes > nextBlockSize / 4;
  const size_t size = ownBlock ? needed : nextBlockSize;
  auto* block = static_cast<Block*>(::operator new(size));
  block->next = firstBlock;
  firstBlock = block;
  ++blocks;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block) + kHeader;
  const uintptr_t start = alignUp(begin, alignment);
  // A block of its own leaves the current block to the requests that follow.
  if (!ownBlock) {
    limit = reinterpret_cast<uintptr_t>(block) + size;
    cursor = start + bytes;
    nextBlockSize = std::min(nextBlockSize * 2, kMaxBlockSize);
  }
  ++handedOut;
  return reinterpret_cast<void*>(start);
}

void ZenValueArena::deallocateUncounted(size_t allocations) noexcept {
  if (t_ended) return release(allocations);
  flushFrees();
  // Made on the thread's first free, so that it takes the thread's frees when the thread ends.
  [[maybe_unused]] const ZenArenaFreesFlush& flushAtEnd = t_flushAtEnd;
  countingArena = this;
  deallocate(allocations);
}

void ZenValueArena::releaseHold() noexcept {
  size_t allocations = kHold - handedOut;
  if (countingArena == this) {
    allocations += countedFrees;
    countingArena = nullptr;
    countedFrees = 0;
  }
  release(allocations);
}

void ZenValueArena::flushFrees() noexcept {
  ZenValueArena* arena = countingArena;
  if (!arena) return;
  const size_t frees = countedFrees;
  countingArena = nullptr;
  countedFrees = 0;
  arena->release(frees);
}

void ZenValueArena::release(size_t allocations) noexcept {
  if (count.fetch_sub(allocations, std::memory_order_acq_rel) == allocations) delete this;
}
