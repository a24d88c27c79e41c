#pragma once

#include "JsonObjectFile.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Keeps secrets (passwords) out of the preferences file: in a file only the user may read (mode 0600), in a
// folder only the user may enter (mode 0700), written atomically. Values are never logged.
class SecretStore {
 public:
  // The store's file is "secrets.json" in the folder.
  explicit SecretStore(const std::filesystem::path& folder);

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);
  // Writes the store when it changed; false when the write failed.
  bool save();

 private:
  std::filesystem::path folder;
  JsonObjectFile file;
  mutable std::mutex lock;
  nlohmann::json secrets;
  bool changed = false;
};

}  // namespace platform
