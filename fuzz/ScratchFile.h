#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzz_support {

// A file of this process for a target that reads files, removed at exit. In memory where the system has such a
// folder: ext4 writes a file out when it is closed after being truncated and rewritten, as every run does here,
// which slows the fuzzer a hundredfold.
class ScratchFile {
 public:
  explicit ScratchFile(const char* role) : m_path(folder() / ("visio-fuzz-" + std::to_string(getpid()) + "-" + role)) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return m_path.native(); }

  // Replaces the file's content; false when the file could not be written.
  bool write(const uint8_t* data, size_t size) const {
    FILE* file = std::fopen(m_path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
  }

 private:
  static std::filesystem::path folder() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  std::filesystem::path m_path;
};

}  // namespace fuzz_support
