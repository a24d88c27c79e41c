#pragma once

// VISIO_SANITIZED_BUILD: this build runs under AddressSanitizer or ThreadSanitizer. GCC says so with macros of its
// own, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VISIO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VISIO_SANITIZED_BUILD 1
#endif
#endif
