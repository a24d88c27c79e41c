// Translation files as found in a bundle: any bytes load, each line parses or is skipped, no key holds a double
// quote, and every key read answers the text of its last line in the file.
#include "FuzzSupport.h"
#include "Helpers.h"
#include "ScratchFile.h"
#include "ZenLog.h"

#include <map>
#include <string>
#include <string_view>

namespace {

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"plain", bytesOf("\"OK\" = \"OK\"\n\"CANCEL\" = \"Cancel\"\n\"ERROR\" = \"Error\"\n")},
      {"escapes", bytesOf("\"MULTI\" = \"one\\ntwo\\tthree \\\"four\\\" C:\\\\new\"\n\"A\"=\"\"\n")},
      {"bad_lines", bytesOf("\n\"OPEN\" = \"no end\n\"NOTHING\"\nOK = \"x\"\n\"K\" note = \"text\" tail\n")},
      {"crlf_utf8", bytesOf("\"ABOUT\" = \"\xC3\x80 propos\"\r\n\"OK\" = \"Oui\"\r\n\"OK\" = \"D'accord\"")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The skipped lines are logged: nowhere, so that the fuzzer's output stays readable.
  static const bool quiet = (ZenLog::setMask(0), true);
  (void)quiet;
  static const fuzz_support::ScratchFile file("translation_file");
  if (!file.write(data, size)) return 0;

  clearTranslations();
  FUZZ_REQUIRE(loadTranslations(file.path()));

  // What each line gives on its own; the file's later lines replace earlier texts of the same key.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> expected;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string line(input.substr(start, end - start));
    start = end + 1;
    const auto entry = parseTranslationLine(line);
    if (!entry) continue;
    FUZZ_REQUIRE(entry->first.find('"') == std::string::npos);
    FUZZ_REQUIRE(line.starts_with("\"" + entry->first + "\""));
    FUZZ_REQUIRE(entry->second.size() < line.size());
    expected[entry->first] = entry->second;
  }
  for (const auto& [key, text] : expected) FUZZ_REQUIRE(loadAllTranslations(key) == text);
  return 0;
}
