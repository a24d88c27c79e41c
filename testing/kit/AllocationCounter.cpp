#include "AllocationCounter.h"

#include "SanitizedBuild.h"

#ifdef VISIO_SANITIZED_BUILD
// The sanitizers' runtimes export it; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testing_support {

namespace {

thread_local bool t_counting = false;
thread_local size_t t_allocated = 0;

#ifdef VISIO_SANITIZED_BUILD
void onMalloc(const volatile void*, size_t size) {
  if (t_counting) t_allocated += size;
}

void onFree(const volatile void*) {}

// The sanitizers keep a handful of hooks for the process's life: install ours once.
void installHooks() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  static_cast<void>(installed);
}
#endif

}  // namespace

bool AllocationCounter::available() {
#ifdef VISIO_SANITIZED_BUILD
  return true;
#else
  return false;
#endif
}

AllocationCounter::AllocationCounter() {
#ifdef VISIO_SANITIZED_BUILD
  installHooks();
#endif
  t_allocated = 0;
  t_counting = true;
}

AllocationCounter::~AllocationCounter() { t_counting = false; }

size_t AllocationCounter::allocatedBytes() const { return t_allocated; }

size_t AllocationCounter::liveBytes() {
#ifdef VISIO_SANITIZED_BUILD
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

}  // namespace testing_support
