// Translated texts come from files of the bundle: any bytes as a text, with a text, a signed and an unsigned
// integer and a real number to put into it.
#include "FormatTranslated.h"
#include "FuzzSupport.h"

#include <string>
#include <string_view>

namespace {

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

// What the text shows without arguments: only each "%%" changes.
std::string withoutArguments(std::string_view text) {
  std::string shown;
  for (size_t at = 0; at < text.size(); ++at) {
    shown += text[at];
    if (text[at] == '%' && at + 1 < text.size() && text[at + 1] == '%') ++at;
  }
  return shown;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {{"product", bytesOf("Welcome to %s, the terms of %@.")},
          {"numbers", bytesOf("%d of %u (%.2f%%) %f")},
          {"printf", bytesOf("%n%x%p%5d%-s%ld%*d%.f%.123f%")}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string argument = "<%s%%>";

  const std::string plain = formatTranslated(text);
  FUZZ_REQUIRE(plain == withoutArguments(text));

  const std::string filled = formatTranslated(text, argument, -12, 34u, -1.5e300);
  // Each argument is used once at most, a number at its longest as a real with 99 decimals.
  FUZZ_REQUIRE(filled.size() <= text.size() + argument.size() + 2 * (3 + 1 + 99) + 302 + 1 + 99);
  if (text.find('%') == std::string_view::npos) FUZZ_REQUIRE(filled == text);
  return 0;
}
