#include "FuzzSupport.h"

#include "PlatformLog.h"

#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

namespace {

// Enough room after the datagram to catch a read that runs past it; the end stays 8-byte aligned, the granule
// AddressSanitizer poisons.
constexpr size_t kUnreceivedRoom = 64;

size_t roomAfter(size_t size) { return kUnreceivedRoom + (8 - size % 8) % 8; }

}  // namespace

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

ReceivedBytes::ReceivedBytes(const uint8_t* data, size_t size)
    : m_bytes(data, data + size), m_size(static_cast<uint32_t>(size)) {
  m_bytes.resize(size + roomAfter(size));
  ASAN_POISON_MEMORY_REGION(m_bytes.data() + size, m_bytes.size() - size);
}

ReceivedBytes::~ReceivedBytes() { ASAN_UNPOISON_MEMORY_REGION(m_bytes.data(), m_bytes.size()); }

}  // namespace fuzz_support

// Called once by libFuzzer, and by the seed writers: malformed input is logged by the libraries, and a fuzzer
// feeds millions of it; the lines are still formatted, then dropped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setLogSink([](const std::string&) {});
  return 0;
}
