/*
 * Routes the global operator new and delete to malloc and free, summing requested sizes in
 * per-thread state that DecodedBytes resets and switches.
 */
#include "DecodedBytes.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local size_t t_allocated = 0;

void* allocate(size_t size) {
  if (t_counting) t_allocated += size;
  // malloc(0) may return null, which would pass for exhaustion here, so a zero size asks for one
  // byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

// Keep one per thread at a time: a second zeroes the first's total, and its destructor stops the
// counting.
DecodedBytes::DecodedBytes() {
  t_allocated = 0;
  t_counting = true;
}

DecodedBytes::~DecodedBytes() { t_counting = false; }

size_t DecodedBytes::count() const { return t_allocated; }

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
