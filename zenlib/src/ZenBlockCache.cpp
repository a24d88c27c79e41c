#include "ZenBlockCache.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = ZenBlockCache::kMaxBlockSize / kGranule;
constexpr size_t kBatch = ZenBlockCache::kBatchBlocks;

// A cached block. The first block of a batch in the depot also links the next batch.
struct FreeBlock {
  FreeBlock* next;
  FreeBlock* nextBatch;
};

size_t classOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }
size_t classSize(size_t index) { return (index + 1) * kGranule; }

// Cached blocks are poisoned under AddressSanitizer, so that a use after free is still reported: the links of a
// block in a thread's list are opened only while the cache reads or writes them. The links of blocks in the depot
// stay open, as the leak checker follows no pointer through poisoned memory.
FreeBlock* readNext(FreeBlock* block) {
  ASAN_UNPOISON_MEMORY_REGION(block, sizeof(FreeBlock));
  FreeBlock* next = block->next;
  ASAN_POISON_MEMORY_REGION(block, sizeof(FreeBlock));
  return next;
}

void writeNext(FreeBlock* block, FreeBlock* next) {
  ASAN_UNPOISON_MEMORY_REGION(block, sizeof(FreeBlock));
  block->next = next;
  ASAN_POISON_MEMORY_REGION(block, sizeof(FreeBlock));
}

void deleteChain(FreeBlock* block) {
  while (block) {
    FreeBlock* next = readNext(block);
    ::operator delete(block);
    block = next;
  }
}

// Batches of kBatch blocks that threads handed over, for any thread to take.
struct Depot {
  std::mutex lock;
  FreeBlock* batches[kClasses] = {};
  size_t cachedBytes = 0;

  // Keeps the batch, or frees its blocks when the depot is full.
  void put(size_t index, FreeBlock* batch);
  // A batch of the class, or null.
  FreeBlock* take(size_t index);
};

// Never destroyed: threads may still hand blocks over while the program exits.
static_assert(std::is_trivially_destructible_v<Depot>);
constinit Depot g_depot;

void Depot::put(size_t index, FreeBlock* batch) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (cachedBytes + kBatch * classSize(index) <= ZenBlockCache::kMaxDepotBytes) {
      batch->nextBatch = batches[index];
      batches[index] = batch;
      cachedBytes += kBatch * classSize(index);
      return;
    }
  }
  deleteChain(batch);
}

FreeBlock* Depot::take(size_t index) {
  std::lock_guard<std::mutex> guard(lock);
  FreeBlock* batch = batches[index];
  if (batch) {
    batches[index] = batch->nextBatch;
    cachedBytes -= kBatch * classSize(index);
  }
  return batch;
}

struct ThreadLists {
  FreeBlock* heads[kClasses] = {};
  size_t counts[kClasses] = {};
  size_t cachedBytes = 0;

  ~ThreadLists();

  // A block of the class from the list, refilled from the depot when empty; null when both are empty.
  void* pop(size_t index);
  void push(size_t index, void* block);
  // Hands the first kBatch blocks of the class's list to the depot.
  void handOverBatch(size_t index);
};

// The lists exist from a thread's first use of the cache until its exit. The state is trivially destructible, so
// it can still be read by frees that come during or after the lists' destruction.
enum class ListsState : uint8_t { Unused, Alive, Gone };
thread_local ListsState t_state = ListsState::Unused;
thread_local ThreadLists t_lists;

// The calling thread's lists, made on first use; null once they are gone.
ThreadLists* threadLists() {
  if (t_state == ListsState::Alive) return &t_lists;
  if (t_state == ListsState::Gone) return nullptr;
  t_state = ListsState::Alive;
  return &t_lists;  // constructs the lists and registers their destruction at thread exit
}

ThreadLists::~ThreadLists() {
  t_state = ListsState::Gone;
  for (size_t index = 0; index < kClasses; ++index) {
    while (counts[index] >= kBatch) handOverBatch(index);
    deleteChain(heads[index]);
  }
}

void* ThreadLists::pop(size_t index) {
  FreeBlock* block = heads[index];
  if (!block) {
    block = g_depot.take(index);
    if (!block) return nullptr;
    counts[index] = kBatch;
    cachedBytes += kBatch * classSize(index);
  }
  heads[index] = readNext(block);
  --counts[index];
  cachedBytes -= classSize(index);
  ASAN_UNPOISON_MEMORY_REGION(block, classSize(index));
  return block;
}

void ThreadLists::push(size_t index, void* block) {
  ASAN_POISON_MEMORY_REGION(block, classSize(index));
  writeNext(static_cast<FreeBlock*>(block), heads[index]);
  heads[index] = static_cast<FreeBlock*>(block);
  ++counts[index];
  cachedBytes += classSize(index);
}

void ThreadLists::handOverBatch(size_t index) {
  FreeBlock* batch = heads[index];
  FreeBlock* last = batch;
  ASAN_UNPOISON_MEMORY_REGION(last, sizeof(FreeBlock));
  for (size_t i = 1; i < kBatch; ++i) {
    last = last->next;
    ASAN_UNPOISON_MEMORY_REGION(last, sizeof(FreeBlock));
  }
  heads[index] = last->next;
  last->next = nullptr;
  counts[index] -= kBatch;
  cachedBytes -= kBatch * classSize(index);
  g_depot.put(index, batch);
}

}  // namespace

void* ZenBlockCache::allocate(size_t size) {
  if (size > kMaxBlockSize) return ::operator new(size);
  const size_t index = classOf(size);
  ThreadLists* lists = threadLists();
  if (void* block = lists ? lists->pop(index) : nullptr) return block;
  // The whole class, as the block may be cached for any size of the class once it is freed.
  return ::operator new(classSize(index));
}

void ZenBlockCache::deallocate(void* block, size_t size) noexcept {
  ThreadLists* lists = size <= kMaxBlockSize ? threadLists() : nullptr;
  if (!lists) return ::operator delete(block);
  const size_t index = classOf(size);
  // A full thread hands a batch of the class to the depot, or the block to the general allocator when the class
  // has no batch to hand over.
  const bool full = lists->cachedBytes + classSize(index) > kMaxCachedBytes;
  if (full && lists->counts[index] + 1 < kBatch) return ::operator delete(block);
  lists->push(index, block);
  if (full) lists->handOverBatch(index);
}
