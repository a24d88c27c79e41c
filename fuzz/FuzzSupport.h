#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What every fuzz target shares: its seeds, the check of its properties, and received bytes whose unreceived tail
// is poisoned for AddressSanitizer.
namespace fuzz_support {

using Bytes = std::vector<uint8_t>;

struct Seed {
  std::string name;
  Bytes bytes;
};

// Defined by each target: real encodings made by our own encoders, written to fuzz/corpus/<target>/ as
// "seed-<name>" by the target's seed writer.
std::vector<Seed> seeds();

// Reports the failed property and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* what, const char* file, int line);

// The bytes of a received datagram in a buffer with room after them, as a receive chunk has. Reading that room
// means reading what an earlier datagram left there: AddressSanitizer reports it as a fault.
class ReceivedBytes {
 public:
  ReceivedBytes(const uint8_t* data, size_t size);
  ~ReceivedBytes();
  ReceivedBytes(const ReceivedBytes&) = delete;
  ReceivedBytes& operator=(const ReceivedBytes&) = delete;

  uint8_t* data() { return m_bytes.data(); }
  uint32_t size() const { return m_size; }
  uint32_t capacity() const { return static_cast<uint32_t>(m_bytes.size()); }

 private:
  Bytes m_bytes;
  uint32_t m_size;
};

}  // namespace fuzz_support

#define FUZZ_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : fuzz_support::fail(#condition, __FILE__, __LINE__))
