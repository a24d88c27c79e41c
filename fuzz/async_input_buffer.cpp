// The input buffer between a receiving thread and a reading one: a writer thread receives a byte stream into the
// regions the buffer reserves, in commits of sizes the input picks (some of them empty, as when nothing came), and
// a reader thread takes it in reads of sizes the input picks. The reader must get the stream exactly, whatever the
// growth and wrapping underneath; a read beyond the maximum capacity must fail at once with std::length_error, and
// a read after an interrupt with std::logic_error.
//
// Byte 0: the initial capacity (modulo 64); byte 1: the maximum capacity. The rest: the stream's bytes, then as
// many plan bytes, each giving a commit (bits 0-3: its size less one; bit 5: an empty commit first) and a read
// (bits 2-7: its size).
#include "FuzzSupport.h"
#include "ZenAsyncInputBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using fuzz_support::Bytes;

struct Plan {
  uint64_t capacity;
  uint64_t maximumCapacity;
  Bytes stream;
  Bytes steps;
};

Plan planOf(const uint8_t* data, size_t size) {
  const size_t rest = size - 2;
  const uint8_t* stream = data + 2;
  Plan plan{data[0] % 64u, data[1], Bytes(stream, stream + (rest + 1) / 2),
            Bytes(stream + (rest + 1) / 2, data + size)};
  if (plan.steps.empty()) plan.steps.push_back(0xFF);
  return plan;
}

void write(ZenAsyncInputBuffer& buffer, const Plan& plan) {
  size_t written = 0;
  for (size_t step = 0; written < plan.stream.size(); ++step) {
    const uint8_t choice = plan.steps[step % plan.steps.size()];
    unsigned char* region = nullptr;
    uint64_t length = 0;
    if (choice & 0x20) {
      buffer.reserve(region, length);
      buffer.commit(0);
    }
    buffer.reserve(region, length);
    const uint64_t count = std::min<uint64_t>({length, (choice & 0x0F) + 1u, plan.stream.size() - written});
    if (count > 0) std::memcpy(region, plan.stream.data() + written, count);
    buffer.commit(count);
    written += count;
    // Full at its maximum: the reader must make room.
    if (count == 0) std::this_thread::yield();
  }
}

Bytes read(ZenAsyncInputBuffer& buffer, const Plan& plan, uint64_t maximumCapacity) {
  Bytes received(plan.stream.size());
  size_t done = 0;
  for (size_t step = 0; done < received.size(); ++step) {
    uint64_t count = plan.steps[step % plan.steps.size()] >> 2;
    if (count > maximumCapacity) {
      bool refused = false;
      try {
        buffer.read(received.data(), count);
      } catch (const std::length_error&) {
        refused = true;
      }
      FUZZ_REQUIRE(refused);
    }
    count = std::min<uint64_t>({count, maximumCapacity, received.size() - done});
    if (count == 0) count = std::min<uint64_t>(maximumCapacity, received.size() - done);
    buffer.read(received.data() + done, count);
    done += count;
  }
  return received;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  const auto input = [](uint8_t capacity, uint8_t maximum, const std::string& stream, const Bytes& steps) {
    Bytes bytes{capacity, maximum};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    bytes.insert(bytes.end(), steps.begin(), steps.end());
    return bytes;
  };
  return {
      {"grows_from_empty", input(0, 200, "a stream that outgrows an empty ring", Bytes(36, 0x3F))},
      {"wraps_in_place", input(8, 8, "sixteen bytes!!!", Bytes(16, 0x0B))},
      {"empty_commits", input(4, 64, "nothing came, then some", Bytes(23, 0x27))},
      {"reads_beyond_maximum", input(2, 3, "tiny", {0xFF, 0x02, 0x40, 0x81})},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Plan plan = planOf(data, size);
  ZenAsyncInputBuffer buffer(plan.capacity, plan.maximumCapacity);
  const uint64_t maximumCapacity = std::max(plan.capacity, plan.maximumCapacity);
  if (maximumCapacity == 0) return 0;  // holds nothing: a reader of any byte would wait for ever

  Bytes received;
  std::thread reader([&] { received = read(buffer, plan, maximumCapacity); });
  std::thread writer([&] { write(buffer, plan); });
  writer.join();
  reader.join();
  FUZZ_REQUIRE(received == plan.stream);
  FUZZ_REQUIRE(buffer.isEmpty());

  buffer.interrupt();
  bool interrupted = false;
  unsigned char byte = 0;
  try {
    buffer.read(&byte, 1);
  } catch (const std::logic_error&) {
    interrupted = true;
  }
  FUZZ_REQUIRE(interrupted);
  return 0;
}
