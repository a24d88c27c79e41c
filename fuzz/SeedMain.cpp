// The seed writer of a fuzz target: writes its seeds into the folder given, and runs each through the target.
#include "FuzzSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // Seeds the target no longer makes go; regression inputs (any other name) stay.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("seed-")) std::filesystem::remove(entry.path());
  for (const fuzz_support::Seed& seed : fuzz_support::seeds()) {
    std::ofstream file(folder / ("seed-" + seed.name), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!file) {
      std::fprintf(stderr, "cannot write seed %s into %s\n", seed.name.c_str(), folder.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(seed.bytes.data(), seed.bytes.size());
  }
  return 0;
}
