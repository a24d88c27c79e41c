#include "ZenMsgType.h"

#include "ZenValueArena.h"

#include <new>

namespace {

// Just ahead of every value: the arena it was made in, nothing for the heap. A heap block keeps the widest
// alignment for the value after it; values in an arena are aligned as their pointers (the decoder checks).
constexpr size_t kHeapHeader = alignof(std::max_align_t);

ZenValueArena*& arenaOf(void* value) { return *(static_cast<ZenValueArena**>(value) - 1); }

}  // namespace

ZenMsgType::~ZenMsgType() = default;

void* ZenMsgType::operator new(size_t size) {
  void* value = static_cast<char*>(::operator new(kHeapHeader + size)) + kHeapHeader;
  arenaOf(value) = nullptr;
  return value;
}

void* ZenMsgType::operator new(size_t size, ZenValueArena& arena) {
  void* value = static_cast<char*>(arena.allocate(sizeof(ZenValueArena*) + size, alignof(ZenValueArena*))) +
                sizeof(ZenValueArena*);
  arenaOf(value) = &arena;
  return value;
}

void ZenMsgType::operator delete(void* value) noexcept {
  if (!value) return;
  if (ZenValueArena* arena = arenaOf(value))
    arena->deallocate();
  else
    ::operator delete(static_cast<char*>(value) - kHeapHeader);
}

void ZenMsgType::operator delete(void*, ZenValueArena& arena) noexcept { arena.deallocate(); }
