#pragma once

#include <cstddef>

// Per-thread free lists of small blocks, with a shared depot between them. Decoding a frame of a few hundred rows
// makes thousands of values that are later freed together, and the datagram path makes a packet per datagram that
// is often freed on another thread; the general allocator keeps only a handful of freed blocks per size and
// thread, so without this cache every frame would run through its slow path.
//
// A freed block waits in the freeing thread's list of its size class (16-byte steps) for the next allocation of
// that class. A thread whose lists would hold more than kMaxCachedBytes hands a batch of kBatchBlocks blocks of
// the class to the depot, and a thread whose list of a class is empty takes a batch from there: blocks allocated
// on one thread and freed on another come back to the allocating thread, one lock per batch. The depot holds at
// most kMaxDepotBytes; beyond that, and for blocks above kMaxBlockSize, the general allocator takes over. A
// thread's lists go to the depot when the thread ends, and blocks freed after that go straight back.
class ZenBlockCache {
 public:
  static constexpr size_t kMaxBlockSize = 128;
  static constexpr size_t kMaxCachedBytes = 256 * 1024;
  static constexpr size_t kBatchBlocks = 32;
  static constexpr size_t kMaxDepotBytes = 4 * 1024 * 1024;

  static void* allocate(size_t size);
  // The size is the one the block was allocated with.
  static void deallocate(void* block, size_t size) noexcept;
};

// Hands out ZenBlockCache blocks, for std::allocate_shared.
template <class T>
class ZenBlockAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks have the general allocator's alignment");

 public:
  using value_type = T;

  ZenBlockAllocator() = default;
  template <class U>
  ZenBlockAllocator(const ZenBlockAllocator<U>&) {}

  T* allocate(size_t count) { return static_cast<T*>(ZenBlockCache::allocate(count * sizeof(T))); }
  void deallocate(T* block, size_t count) noexcept { ZenBlockCache::deallocate(block, count * sizeof(T)); }

  template <class U>
  bool operator==(const ZenBlockAllocator<U>&) const {
    return true;
  }
};
