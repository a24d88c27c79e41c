#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Memory for packet objects, each together with its shared-pointer control block (std::allocate_shared with a
// PacketAllocator). Freed blocks are kept for the next packet, so the datagram path stops allocating once the
// pool has grown to the most packets alive at once. Blocks may be freed on any thread. A request larger than a
// block goes to the global allocator.
//
// The owner lets go of the pool rather than deleting it: the pool lives on until its last block is back, so a
// packet released late still finds it, and allocators need no reference count of their own.
class PacketPool {
 public:
  static constexpr size_t kBlockSize = 256;
  static constexpr size_t kBlocksPerSlab = 256;

  struct Release {
    void operator()(PacketPool* pool) const { pool->release(); }
  };
  using Owner = std::unique_ptr<PacketPool, Release>;

  static Owner create();

  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  void* allocate(size_t bytes);
  void deallocate(void* block, size_t bytes) noexcept;

 private:
  PacketPool();
  ~PacketPool();

  void release();

  struct FreeBlock {
    FreeBlock* next;
  };
  struct alignas(std::max_align_t) Block {
    std::byte bytes[kBlockSize];
  };

  void grow();

  std::mutex m_lock;
  std::vector<std::unique_ptr<Block[]>> m_slabs;
  FreeBlock* m_free = nullptr;
  size_t m_blocksOut = 0;
  bool m_released = false;
};

// Hands out PacketPool blocks.
template <class T>
class PacketAllocator {
 public:
  using value_type = T;

  explicit PacketAllocator(PacketPool& pool) : m_pool(&pool) {}
  template <class U>
  PacketAllocator(const PacketAllocator<U>& other) : m_pool(&other.pool()) {}

  T* allocate(size_t n) { return static_cast<T*>(m_pool->allocate(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { m_pool->deallocate(block, n * sizeof(T)); }

  PacketPool& pool() const { return *m_pool; }

  template <class U>
  bool operator==(const PacketAllocator<U>& other) const {
    return m_pool == &other.pool();
  }

 private:
  PacketPool* m_pool;
};
