#include "ZenMsgType.h"

#include <new>

namespace {

// Just ahead of every value: the arena it was made in, nothing for the heap. A heap block keeps the widest
// alignment for the value after it; values in an arena are aligned as their pointers (the decoder checks).
constexpr size_t kHeapHeader = alignof(std::max_align_t);

ZenValueArena*& arenaWord(void* value) { return *(static_cast<ZenValueArena**>(value) - 1); }

}  // namespace

void* ZenMsgType::operator new(size_t size) {
  void* value = static_cast<char*>(::operator new(kHeapHeader + size)) + kHeapHeader;
  arenaWord(value) = nullptr;
  return value;
}

void ZenMsgType::operator delete(void* value) noexcept {
  if (!value) return;
  if (ZenValueArena* arena = arenaWord(value))
    arena->deallocate();
  else
    ::operator delete(static_cast<char*>(value) - kHeapHeader);
}

void ZenMsgType::operator delete(void*, ZenValueArena& arena) noexcept { arena.deallocate(); }

void ZenMsgType::operator delete(void*, ZenValueArena& arena, size_t) noexcept { arena.deallocate(); }
