#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Memory for packet objects, each together with its shared-pointer control block (std::allocate_shared with a
// PacketAllocator). Freed blocks are kept for the next packet, so the datagram path stops allocating once the
// pool has grown to the most packets alive at once. Blocks may be freed on any thread. A request larger than a
// block goes to the global allocator.
class PacketPool {
 public:
  static constexpr size_t kBlockSize = 256;
  static constexpr size_t kBlocksPerSlab = 256;

  PacketPool();
  ~PacketPool();

  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  void* allocate(size_t bytes);
  void deallocate(void* block, size_t bytes) noexcept;

 private:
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
};

// Hands out PacketPool blocks; the pool lives as long as any allocator copy, that is as long as any packet made
// through one.
template <class T>
class PacketAllocator {
 public:
  using value_type = T;

  explicit PacketAllocator(std::shared_ptr<PacketPool> pool) : m_pool(std::move(pool)) {}
  template <class U>
  PacketAllocator(const PacketAllocator<U>& other) : m_pool(other.pool()) {}

  T* allocate(size_t n) { return static_cast<T*>(m_pool->allocate(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { m_pool->deallocate(block, n * sizeof(T)); }

  const std::shared_ptr<PacketPool>& pool() const { return m_pool; }

  template <class U>
  bool operator==(const PacketAllocator<U>& other) const {
    return m_pool == other.pool();
  }

 private:
  std::shared_ptr<PacketPool> m_pool;
};
