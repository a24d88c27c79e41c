#pragma once

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace platform {

// A file that holds one JSON object, written atomically.
class JsonObjectFile {
 public:
  JsonObjectFile(std::filesystem::path path, mode_t mode) : path(std::move(path)), mode(mode) {}

  // The file's object; an empty one when the file is absent. A file that cannot be read as an object, or is over
  // the bounds of outside JSON (JsonReader's size and nesting), is renamed aside (its content is kept for
  // inspection) and logged; an empty object comes back. When it cannot be moved, save refuses to overwrite it.
  nlohmann::json load();
  // Writes the object compactly; false, logged, when the write fails or the text would be over the bounds load
  // keeps (the file then stays as it was). A refusal for the bounds is logged once for the same text: the owner
  // may try again (when it syncs, when it goes) with nothing changed.
  bool save(const nlohmann::json& object) const;

  const std::filesystem::path& filePath() const { return path; }

 private:
  void moveAside(const std::string& why);

  std::filesystem::path path;
  mode_t mode;
  bool keepsCorruptFile = false;
  // The hash of the last text refused for the bounds, while no other save came after it.
  mutable std::optional<size_t> refusedText;
};

}  // namespace platform
