#include "PacketPool.h"

#include <new>

PacketPool::PacketPool() = default;

PacketPool::~PacketPool() = default;

void* PacketPool::allocate(size_t bytes) {
  if (bytes > kBlockSize) return ::operator new(bytes);
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_free == nullptr) grow();
  FreeBlock* block = m_free;
  m_free = block->next;
  return block;
}

void PacketPool::deallocate(void* block, size_t bytes) noexcept {
  if (bytes > kBlockSize) {
    ::operator delete(block);
    return;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_free = new (block) FreeBlock{m_free};
}

void PacketPool::grow() {
  auto slab = std::make_unique<Block[]>(kBlocksPerSlab);
  for (size_t i = 0; i < kBlocksPerSlab; ++i) m_free = new (&slab[i]) FreeBlock{m_free};
  m_slabs.push_back(std::move(slab));
}
