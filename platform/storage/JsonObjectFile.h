#pragma once

#include <sys/types.h>
#include <filesystem>
#include <nlohmann/json.hpp>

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
  // keeps (the file then stays as it was).
  bool save(const nlohmann::json& object) const;

  const std::filesystem::path& filePath() const { return path; }

 private:
  void moveAside(const std::string& why);

  std::filesystem::path path;
  mode_t mode;
  bool keepsCorruptFile = false;
};

}  // namespace platform
