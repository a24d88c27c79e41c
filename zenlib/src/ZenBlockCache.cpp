#include "ZenBlockCache.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <new>

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = ZenBlockCache::kMaxBlockSize / kGranule;

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadLists {
  FreeBlock* heads[kClasses] = {};
  size_t cachedBytes = 0;

  ~ThreadLists();
};

// The lists exist from a thread's first allocation here until its exit. The state is trivially destructible, so
// it can still be read by frees that come during or after the lists' destruction.
enum class ListsState : uint8_t { Unused, Alive, Gone };
thread_local ListsState t_state = ListsState::Unused;
thread_local ThreadLists t_lists;

ThreadLists::~ThreadLists() {
  t_state = ListsState::Gone;
  for (FreeBlock*& head : heads) {
    while (head) {
      FreeBlock* block = head;
      ASAN_UNPOISON_MEMORY_REGION(block, sizeof(FreeBlock));
      head = block->next;
      ::operator delete(block);
    }
  }
}

size_t classOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }
size_t classSize(size_t index) { return (index + 1) * kGranule; }

}  // namespace

void* ZenBlockCache::allocate(size_t size) {
  if (size > kMaxBlockSize || t_state == ListsState::Gone) return ::operator new(size);
  if (t_state == ListsState::Unused) {
    static_cast<void>(t_lists);  // constructs the lists and registers their destruction at thread exit
    t_state = ListsState::Alive;
  }
  const size_t index = classOf(size);
  FreeBlock* block = t_lists.heads[index];
  if (!block) return ::operator new(classSize(index));
  ASAN_UNPOISON_MEMORY_REGION(block, classSize(index));
  t_lists.heads[index] = block->next;
  t_lists.cachedBytes -= classSize(index);
  return block;
}

void ZenBlockCache::deallocate(void* block, size_t size) noexcept {
  if (size > kMaxBlockSize || t_state != ListsState::Alive) return ::operator delete(block);
  const size_t index = classOf(size);
  if (t_lists.cachedBytes + classSize(index) > kMaxCachedBytes) return ::operator delete(block);
  t_lists.heads[index] = new (block) FreeBlock{t_lists.heads[index]};
  t_lists.cachedBytes += classSize(index);
  // A use after free of a cached block is still reported under AddressSanitizer.
  ASAN_POISON_MEMORY_REGION(block, classSize(index));
}
