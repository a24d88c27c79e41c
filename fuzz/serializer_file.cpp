// Serializer reads over a file, as objects load themselves from a file the user's disk holds, control messages
// among them. The input is the file's content, read as a script (SerializerScript.h); the values read, written to
// a file and read back, must come back the same.
#include "FileArchive.h"
#include "FuzzSupport.h"
#include "ScratchFile.h"
#include "SerializerScript.h"

using fuzz_support::ScratchFile;

std::vector<fuzz_support::Seed> fuzz_support::seeds() { return serializer_script::seedScripts(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile input("input");
  static const ScratchFile output("output");
  FUZZ_REQUIRE(input.write(data, size));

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
