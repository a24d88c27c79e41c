// Serializer reads over a file, as objects load themselves from a file the user's disk holds. The input is the
// file's content, read as a script (SerializerScript.h); the values read, written to a file and read back, must
// come back the same.
#include "FileArchive.h"
#include "FuzzSupport.h"
#include "SerializerScript.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

// In memory where the system has such a folder: ext4 writes a file out when it is closed after being truncated and
// rewritten, as every run does here, which slows the fuzzer a hundredfold.
std::filesystem::path scratchFolder() {
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// A file of this process, removed at exit.
class ScratchFile {
 public:
  explicit ScratchFile(const char* role)
      : m_path(scratchFolder() / ("visio-fuzz-" + std::to_string(getpid()) + "-" + role)) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return m_path.native(); }

 private:
  std::filesystem::path m_path;
};

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_REQUIRE(file != nullptr);
  FUZZ_REQUIRE(std::fwrite(data, 1, size, file) == size);
  FUZZ_REQUIRE(std::fclose(file) == 0);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() { return serializer_script::seedScripts(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile input("input");
  static const ScratchFile output("output");
  writeFile(input.path(), data, size);

  std::vector<serializer_script::Value> values;
  {
    FileArchive archive(input.path(), "rb");
    values = serializer_script::read(archive);
  }
  {
    FileArchive archive(output.path(), "wb");
    serializer_script::write(archive, values);
    FUZZ_REQUIRE(archive.close() == 0);
  }
  FileArchive archive(output.path(), "rb");
  FUZZ_REQUIRE(serializer_script::read(archive) == values);
  return 0;
}
