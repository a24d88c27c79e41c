// Web-service replies: any bytes are offered to the reader, and every read of every member of an object it takes
// either answers or throws its type error.
#include "FuzzSupport.h"
#include "JsonReader.h"

namespace {

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

// Runs the typed reads on each member of one object, then does the same for members that are
// objects. The try blocks are separate, so a type error from text or array does not keep the later
// reads from running.
void readEverything(const platform::JsonReader& reader, int depth) {
  for (const auto& item : reader.json().items()) {
    const std::string& key = item.key();
    FUZZ_REQUIRE(reader.has(key));
    try {
      reader.text(key);
    } catch (const platform::JsonTypeError&) {
    }
    try {
      reader.array(key);
    } catch (const platform::JsonTypeError&) {
    }
    try {
      reader.intValue(key);
      reader.boolValue(key);
    } catch (const platform::JsonTypeError&) {
      // Only an array or an object may refuse these two reads. A string, number, boolean or null
      // must convert, so 1e30 and " -12abc" in the seeds have to give some answer.
      FUZZ_REQUIRE(item.value().is_array() || item.value().is_object());
    }
    try {
      // Depth starts at 0, so objects are read on five levels, 0 to 4; this bounds the recursion
      // however deep the input nests.
      if (auto member = reader.member(key); member && depth < 4) readEverything(*member, depth + 1);
    } catch (const platform::JsonTypeError&) {
    }
  }
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"login", bytesOf(R"({"command": "login", "result": 1, "error": null, "host": "visio.example", "port": "443",
                          "settings": {"interval": 5000, "offline": "YES"}, "contacts": [{"id": 3}]})")},
      {"upload", bytesOf(R"({"command": "upload", "result": "1", "md5": "0123456789abcdef0123456789abcdef"})")},
      {"numbers", bytesOf(R"({"a": 1.9, "b": -12, "c": 1e30, "d": " -12abc", "e": true, "f": [1, [2, {"g": 3}]]})")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto reader = platform::JsonReader::parse({reinterpret_cast<const char*>(data), size});
  if (reader) readEverything(*reader, 0);
  return 0;
}
