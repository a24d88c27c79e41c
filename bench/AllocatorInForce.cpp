// Names the allocator that serves malloc in the context printed before every run, so that the figures of the two
// benchmark programs are read against the right allocator, and a release program that lost mimalloc shows it.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

std::string allocatorInForce() {
  using Version = int (*)();
  using InHeap = bool (*)(const void*);
  const auto version = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, "mi_version"));
  const auto inHeap = reinterpret_cast<InHeap>(dlsym(RTLD_DEFAULT, "mi_is_in_heap_region"));
  if (!version || !inHeap) return "C library";
  void* probe = std::malloc(64);
  const bool served = inHeap(probe);
  std::free(probe);
  if (!served) return "C library (mimalloc loaded but not serving malloc)";
  // The version as 100 * major + 10 * minor + patch.
  const int number = version();
  return "mimalloc " + std::to_string(number / 100) + "." + std::to_string(number / 10 % 10) + "." +
         std::to_string(number % 10);
}

const bool g_named = (benchmark::AddCustomContext("allocator", allocatorInForce()), true);

}  // namespace
