// A document's file name as the remote side sends it: the name it is stored under must be one entry directly
// inside the photos folder, or the document is refused.
#include "FuzzSupport.h"
#include "ReceivedFileName.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace {

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  using namespace std::string_literals;
  return {{"plain", bytesOf("report.pdf")},
          {"parent", bytesOf("../AppKey.pem")},
          {"absolute", bytesOf("/etc/cron.d/job")},
          {"dots", bytesOf("..")},
          {"zero", bytesOf("x.pdf\0.sh"s)}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view given(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> name = receivedFileName(given);
  if (!name) return 0;

  FUZZ_REQUIRE(!name->empty() && *name != "." && *name != "..");
  FUZZ_REQUIRE(name->find('/') == std::string::npos);
  for (const char c : *name) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  FUZZ_REQUIRE(given.ends_with(*name));

  const std::filesystem::path photos = "/data/Mobile/photos";
  const std::filesystem::path stored = (photos / *name).lexically_normal();
  FUZZ_REQUIRE(stored.parent_path() == photos);
  FUZZ_REQUIRE(stored.filename() == *name);
  return 0;
}
