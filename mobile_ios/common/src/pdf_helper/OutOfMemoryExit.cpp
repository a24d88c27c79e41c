// The renderer helper's allocations: one that fails ends the process at once with kOutOfMemoryStatus, which the
// program that started it reads as a document too large to show. No code of the PDF or image libraries runs after a
// failed allocation: their paths for one are the least tried (one frees a block its destructor frees again).
#include "PdfHelperMessages.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define PDF_HELPER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PDF_HELPER_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef PDF_HELPER_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <initializer_list>

// Built with AddressSanitizer (the tests' tree), the sanitizer serves every allocation, operator new's and its own
// string copies among them: one it cannot serve is reported, and the report ends the process as it begins. Any
// other report, undefined behaviour's too, aborts: the program that started the helper sees a signal it did not
// send. The quarantine of freed blocks (256 MB by default, a quarter of the bound the program gives) is kept small
// beside the bound. The helper is started with no environment, so no ASAN_OPTIONS of the starting program's can undo
// these. Blocks of up to 128 KiB come from address space the sanitizer reserved at its start, which the bound does
// not count: here only larger ones meet it.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=0:abort_on_error=1:quarantine_size_mb=16";
}

extern "C" void __asan_on_error() {
  const char* report = __asan_get_report_description();
  for (const char* refused :
       {"out-of-memory", "allocation-size-too-big", "calloc-overflow", "reallocarray-overflow", "pvalloc-overflow"}) {
    if (std::strcmp(report, refused) == 0) _exit(platform::pdf_helper::kOutOfMemoryStatus);
  }
}

#else
#include <malloc.h>
#include <stdlib.h>

// The C library's allocator, which everything else reaches through the functions below, which stand in for its
// own: the C library itself, the C++ runtime's operator new and every other library. Its free frees what they give.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

[[noreturn]] void outOfMemory() { _exit(platform::pdf_helper::kOutOfMemoryStatus); }

void* served(void* block) {
  if (!block) outOfMemory();
  return block;
}

bool powerOfTwo(size_t alignment) { return alignment != 0 && (alignment & (alignment - 1)) == 0; }

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept { return served(__libc_malloc(size)); }

void* calloc(size_t count, size_t size) noexcept { return served(__libc_calloc(count, size)); }

void* realloc(void* block, size_t size) noexcept {
  void* resized = __libc_realloc(block, size);
  // Resized to nothing, the block is freed.
  if (!resized && size != 0) outOfMemory();
  return resized;
}

void* reallocarray(void* block, size_t count, size_t size) noexcept {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) outOfMemory();
  return realloc(block, bytes);
}

// An alignment that is refused is the caller's error, as the C library's functions say, not a lack of memory.
int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || !powerOfTwo(alignment)) return EINVAL;
  *block = served(__libc_memalign(alignment, size));
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  if (!powerOfTwo(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return served(__libc_memalign(alignment, size));
}

void* memalign(size_t alignment, size_t size) noexcept {
  void* block = __libc_memalign(alignment, size);
  if (!block && errno == ENOMEM) outOfMemory();
  return block;
}

void* valloc(size_t size) noexcept { return served(__libc_valloc(size)); }

void* pvalloc(size_t size) noexcept { return served(__libc_pvalloc(size)); }

}  // extern "C"

#endif
