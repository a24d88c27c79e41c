// Preferences and secret files as found on disk: any bytes are loaded, every key answers both reads, and what is
// saved loads again with the same answers; the password never stays in the preferences file.
#include "FuzzSupport.h"
#include "JsonReader.h"
#include "Preferences.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

// The two files are the input's bytes before and after its first zero byte.
constexpr char kSeparator = '\0';

fs::path workFolder() {
  // A memory file system keeps the synchronous writes cheap.
  static const fs::path folder = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path made = base / ("preferences_file-" + std::to_string(getpid()));
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void addKeys(const std::string& text, std::set<std::string>& keys) {
  // A file over the bounds is set aside unread, so it has no keys to ask; parsing it anyway would cost the
  // seconds those bounds exist to spare.
  if (platform::JsonReader::overBounds(text)) return;
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return;
  for (const auto& item : parsed.items()) keys.insert(item.key());
}

struct Answers {
  std::optional<std::string> text;
  bool flag;
  bool operator==(const Answers&) const = default;
};

std::map<std::string, Answers> readAll(const platform::Preferences& preferences, const std::set<std::string>& keys) {
  std::map<std::string, Answers> answers;
  for (const auto& key : keys) answers[key] = {preferences.stringForKey(key), preferences.boolForKey(key)};
  return answers;
}

fuzz_support::Bytes bytesOf(const std::string& text) { return fuzz_support::Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  using namespace std::string_literals;
  return {
      {"plain", bytesOf(R"({"login": "dr.house", "licenseAccepted": true, "usePhoneNumber": "NO"})"s)},
      {"with_secrets", bytesOf(R"({"login": "a", "phoneNumber": 612345678})"s + kSeparator + R"({"password": "pw"})")},
      {"old_password", bytesOf(R"({"login": "a", "password": "plain"})"s + kSeparator + R"({"password": "older"})")},
      {"corrupt", bytesOf(R"({"login": "a)"s + kSeparator + "[1, 2]")},
      // Writing it back would overflow the stack.
      {"deep_nesting", bytesOf(R"({"a": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}")},
      {"odd_values",
       bytesOf(R"({"n": null, "list": [1, {"a": 2}], "f": -0.0, "big": 18446744073709551615, "t": " +07"})"s)},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t separator = input.find(kSeparator);
  const std::string preferencesBytes = input.substr(0, separator);
  const std::string secretBytes = separator == std::string::npos ? "" : input.substr(separator + 1);

  const fs::path folder = workFolder();
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  const fs::path file = folder / "preferences.json";
  const fs::path secretFolder = folder / "secrets";
  fs::create_directories(secretFolder);
  write(file, preferencesBytes);
  if (separator != std::string::npos) write(secretFolder / "secrets.json", secretBytes);

  std::set<std::string> keys{"password", "login"};
  addKeys(preferencesBytes, keys);
  addKeys(secretBytes, keys);
  std::string savedKey = "saved";
  while (keys.count(savedKey)) savedKey += "+";

  std::map<std::string, Answers> before;
  {
    platform::Preferences preferences(file, secretFolder);
    before = readAll(preferences, keys);
    preferences.setBool(savedKey, true);
    preferences.synchronize();
  }
  const nlohmann::json saved = nlohmann::json::parse(std::ifstream(file), nullptr, false);
  FUZZ_REQUIRE(saved.is_object());
  FUZZ_REQUIRE(!saved.contains("password"));

  platform::Preferences reloaded(file, secretFolder);
  FUZZ_REQUIRE(readAll(reloaded, keys) == before);
  FUZZ_REQUIRE(reloaded.boolForKey(savedKey));
  return 0;
}
