/*
 * Recycles fixed-size blocks through a mutex-guarded free list fed by slabs; the pool deletes
 * itself once it is released and no block is out.
 */
#include "PacketPool.h"

#include <new>

PacketPool::Owner PacketPool::create() { return Owner(new PacketPool()); }

PacketPool::PacketPool() = default;

PacketPool::~PacketPool() = default;

void PacketPool::release() {
  bool unused;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_released = true;
    unused = m_blocksOut == 0;
  }
  // Outside the guard's scope, because the delete destroys the mutex the guard must unlock first.
  if (unused) delete this;
}

void* PacketPool::allocate(size_t bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  void* block;
  if (bytes > kBlockSize) {
    block = ::operator new(bytes);
  } else {
    if (m_free == nullptr) grow();
    block = m_free;
    m_free = m_free->next;
  }
  ++m_blocksOut;
  return block;
}

void PacketPool::deallocate(void* block, size_t bytes) noexcept {
  bool last;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The size alone picks the path, so it must equal the one given to allocate.
    if (bytes > kBlockSize)
      ::operator delete(block);
    else
      m_free = new (block) FreeBlock{m_free};
    last = --m_blocksOut == 0 && m_released;
  }
  if (last) delete this;
}

void PacketPool::grow() {
  auto slab = std::make_unique<Block[]>(kBlocksPerSlab);
  // Pushing in index order leaves the slab's last block to be handed out first.
  for (size_t i = 0; i < kBlocksPerSlab; ++i) m_free = new (&slab[i]) FreeBlock{m_free};
  m_slabs.push_back(std::move(slab));
}
