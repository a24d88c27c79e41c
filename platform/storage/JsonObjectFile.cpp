/*
 * Loads and saves one JSON object in a file, setting aside content it cannot use. load takes the
 * file through a size check, the bounds check and the parser; failing one of them moves the file
 * aside and gives an empty object. If that move fails, save writes nothing from then on.
 */
#include "JsonObjectFile.h"

#include "FileOps.h"
#include "JsonReader.h"
#include "PlatformLog.h"

#include <functional>

namespace platform {

nlohmann::json JsonObjectFile::load() {
  // A file too long to be ours is not read at all.
  if (const auto size = fileops::fileSize(path); size && *size > JsonReader::kMaximumSize) {
    moveAside("longer than " + std::to_string(JsonReader::kMaximumSize) + " bytes");
    return nlohmann::json::object();
  }
  fileops::FileError error;
  const std::optional<std::string> content = fileops::readFile(path, &error);
  if (!content) {
    if (fileops::exists(path)) writeLog(error.description + ": " + error.reason);
    return nlohmann::json::object();
  }
  // Deeper nesting would overflow the stack when the object is written back.
  if (const std::optional<std::string> refusal = JsonReader::overBounds(*content)) {
    moveAside(*refusal);
    return nlohmann::json::object();
  }
  // With exceptions turned off, a syntax error gives a discarded value, which the next check
  // catches.
  nlohmann::json object = nlohmann::json::parse(*content, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    moveAside(object.is_discarded() ? "not valid JSON" : "not a JSON object");
    return nlohmann::json::object();
  }
  return object;
}

bool JsonObjectFile::save(const nlohmann::json& object) const {
  if (keepsCorruptFile) {
    writeLog("File " + path.string() + " is not written over: it still holds content that could not be read");
    return false;
  }
  // Compact, and within the bounds load keeps: a file written here is never one the next start sets aside.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (const std::optional<std::string> refusal = JsonReader::overBounds(text)) {
    const size_t hash = std::hash<std::string>{}(text);
    if (refusedText != hash)
      writeLog("File " + path.string() + " is left as it was: the content to save is " + *refusal);
    refusedText = hash;
    return false;
  }
  // Text within the bounds ends the run of refusals, so the same refused text is logged again if
  // it comes back later.
  refusedText.reset();
  fileops::FileError error;
  if (fileops::writeTextAtomically(path, text, mode, &error)) return true;
  writeLog(error.description + ": " + error.reason);
  return false;
}

void JsonObjectFile::moveAside(const std::string& why) {
  std::filesystem::path aside = path.string() + ".corrupt";
  // Earlier copies are kept: with a.json.corrupt and a.json.corrupt.1 present, the file goes to
  // a.json.corrupt.2.
  for (int number = 1; fileops::exists(aside); ++number) aside = path.string() + ".corrupt." + std::to_string(number);
  std::error_code code;
  std::filesystem::rename(path, aside, code);
  if (code) {
    // Nothing clears this flag, so save refuses for as long as this object lives.
    keepsCorruptFile = true;
    writeLog("File " + path.string() + " is " + why + " and cannot be moved aside: " + code.message());
  } else {
    writeLog("File " + path.string() + " is " + why + "; moved to " + aside.string());
  }
}

}  // namespace platform
