#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

// Memory for the values decoded from one frame: large blocks carved by bumping a cursor, so that a value costs
// no call to the allocator, and freed all at once when the last value made in it is gone. The arena owns no
// value; it only counts what it handed out. A value kept after the rest of its frame keeps the arena's blocks
// alive, at most one frame's worth.
//
// One thread, the decoder, makes the arena and allocates from it while it holds it; the values may be freed on
// any thread. The decoder's hold stands for every allocation it makes, so that allocating touches no shared
// count: the hold is worth kHold allocations, and giving it up takes kHold less the allocations made from the
// count. A thread counts its frees into the last arena it freed into by itself and takes them from the shared
// count in one step: when it sees that arena's last value go, frees into another arena, gives up a hold, makes
// an arena or ends. Whoever brings the count to zero frees the blocks. An arena whose values went on several
// threads may so wait for one of them to do one of those: each thread delays at most one arena.
class ZenValueArena {
 public:
  // The first block's size; each further block doubles it up to kMaxBlockSize. A request of more than a
  // quarter of the block that would take it gets a block of its own.
  static constexpr size_t kFirstBlockSize = 1024;
  static constexpr size_t kMaxBlockSize = 16 * 1024;
  static_assert(kFirstBlockSize % alignof(std::max_align_t) == 0);

  // A new arena, held by the caller until it calls releaseHold.
  static ZenValueArena& make();
  ZenValueArena(const ZenValueArena&) = delete;
  ZenValueArena& operator=(const ZenValueArena&) = delete;

  // Bytes at the alignment (a power of two, at most that of std::max_align_t); only the holder may call it.
  // Throws std::bad_alloc when no block can be had. Inline, as the decoders make a value or two per field.
  [[gnu::always_inline]] void* allocate(size_t bytes, size_t alignment) {
    // The cursor never passes the limit, a multiple of every alignment asked for: so neither does the start.
    const uintptr_t start = alignUp(cursor, alignment);
    if (bytes > limit - start) return allocateFromNewBlock(bytes, alignment);
    cursor = start + bytes;
    ++handedOut;
    return reinterpret_cast<void*>(start);
  }
  // Gives back that many allocations, from any thread; the arena may be gone on return.
  void deallocate(size_t allocations = 1) noexcept {
    if (countingArena != this) return deallocateUncounted(allocations);
    countedFrees += allocations;
    // Only a hint: every value gone and no hold left unless some other thread still counts frees of its own.
    if (count.load(std::memory_order_relaxed) == countedFrees) flushFrees();
  }
  // Gives up the maker's hold; the arena may be gone on return.
  void releaseHold() noexcept;

  // Arenas not freed yet, in the whole process.
  static size_t liveArenas();
  // Blocks taken so far, the first one included.
  size_t blockCount() const { return blocks; }

 private:
  struct Block {
    Block* next;
  };

  // More than the allocations any frame within the decode budget can make.
  static constexpr size_t kHold = size_t{1} << 62;

  static uintptr_t alignUp(uintptr_t address, size_t alignment) { return (address + alignment - 1) & ~(alignment - 1); }

  ZenValueArena() = default;
  ~ZenValueArena();
  // Takes a new block with room for the bytes at the alignment and bumps from it.
  void* allocateFromNewBlock(size_t bytes, size_t alignment);
  // deallocate into an arena other than the one this thread counts frees into.
  void deallocateUncounted(size_t allocations) noexcept;
  void release(size_t allocations) noexcept;
  // Takes the frees that this thread counted from the shared count.
  static void flushFrees() noexcept;
  friend class ZenArenaFreesFlush;

  // The arena whose frees this thread counts, and how many it counted.
  static inline thread_local ZenValueArena* countingArena = nullptr;
  static inline thread_local size_t countedFrees = 0;

  std::atomic<size_t> count{kHold};
  // Touched only by the holder.
  size_t handedOut = 0;
  uintptr_t cursor = 0;
  uintptr_t limit = 0;
  size_t nextBlockSize = kFirstBlockSize;
  size_t blocks = 0;
  Block* firstBlock = nullptr;
};

// The allocator that std::allocate_shared uses to make a value and its counts in an arena.
template <typename T>
class ZenArenaAllocator {
 public:
  using value_type = T;

  explicit ZenArenaAllocator(ZenValueArena& arena) : arena(&arena) {}
  template <typename Other>
  ZenArenaAllocator(const ZenArenaAllocator<Other>& other) : arena(other.arena) {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(arena->allocate(count * sizeof(T), alignof(T)));
  }
  void deallocate(T*, size_t) noexcept { arena->deallocate(); }

  template <typename Other>
  bool operator==(const ZenArenaAllocator<Other>& other) const {
    return arena == other.arena;
  }

 private:
  template <typename Other>
  friend class ZenArenaAllocator;

  ZenValueArena* arena;
};
