#pragma once

#include "JsonObjectFile.h"
#include "SecretStore.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The user's preferences: values by key in a JSON file, written atomically. Secret keys ("password") live in a
// SecretStore instead and never enter the preferences file; a secret found in an older preferences file moves
// to the store when the file is loaded.
class Preferences {
 public:
  // The preferences of the application: "preferences.json" and the folder "secrets" in the configuration folder.
  static Preferences& standard();

  Preferences(const std::filesystem::path& file, const std::filesystem::path& secretFolder);
  // Writes pending changes.
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // A text value; numbers give their decimal text, booleans "1" or "0"; none for an absent key or another type.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // A boolean value; a number is true when not zero; a text is true when, after blanks, a sign and zeros, it
  // begins with Y, y, T, t or a digit 1 to 9; false for an absent key or another type.
  bool boolForKey(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setBool(const std::string& key, bool value);
  void remove(const std::string& key);

  // Writes the changed files; false when a write failed (the changes stay pending).
  bool synchronize();

 private:
  static bool isSecret(const std::string& key);
  std::optional<nlohmann::json> value(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);

  SecretStore secrets;
  JsonObjectFile file;
  mutable std::mutex lock;
  nlohmann::json values;
  bool changed = false;
};

// The preferences in force: the application's own (standard) unless a test has put others in place.
Preferences& preferences();

// Puts preferences in force for the whole process; nullptr restores the application's own. They must outlive
// their use.
void setPreferences(Preferences* preferences);

}  // namespace platform
