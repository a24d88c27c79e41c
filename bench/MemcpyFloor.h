#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

// The floor that codec and datagram figures are read against: one memcpy of the same bytes, in cache. Source and
// destination lie at fixed places of one page-aligned block (64 bytes off each other modulo a page): the speed of
// a copy depends on that distance, and left to the heap it would change from one build to the next.
inline void memcpyFloor(benchmark::State& state, std::span<const uint8_t> bytes) {
  constexpr size_t kPage = 4096;
  const size_t room = (bytes.size() + kPage - 1) / kPage * kPage;
  const std::unique_ptr<uint8_t, decltype(&std::free)> block(
      static_cast<uint8_t*>(std::aligned_alloc(kPage, 2 * room + kPage)), &std::free);
  uint8_t* source = block.get();
  uint8_t* destination = block.get() + room + 64;
  std::memcpy(source, bytes.data(), bytes.size());
  for (auto _ : state) {
    std::memcpy(destination, source, bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
