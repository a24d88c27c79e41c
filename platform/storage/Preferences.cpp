/*
 * Serves preferences from JSON held in memory and puts changes on disk when synchronize runs, at
 * the latest in the destructor. Reads and writes pass through value, set and remove, which send a
 * secret key to the secret store and other keys to the values guarded by the lock. The typed
 * readers convert what value returns.
 */
#include "Preferences.h"

#include "Paths.h"
#include "PlatformLog.h"
#include "TextValues.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace platform {
namespace {

constexpr std::array kSecretKeys{"password"};

std::atomic<Preferences*> preferencesInForce{nullptr};

}  // namespace

Preferences& Preferences::standard() {
  // Built on first use, so the path options must have been read by then; later ones no longer move
  // these files.
  static Preferences preferences(configurationDirectory() / "preferences.json", configurationDirectory() / "secrets");
  return preferences;
}

// The member file is declared before values, so it is ready when values loads through it; "this->"
// is needed because the parameter has the same name.
Preferences::Preferences(const std::filesystem::path& file, const std::filesystem::path& secretFolder)
    : secrets(secretFolder), file(file, 0644), values(this->file.load()) {
  bool moved = false;
  for (const char* key : kSecretKeys) {
    const auto found = values.find(key);
    if (found == values.end()) continue;
    secrets.set(key, std::move(*found));
    values.erase(key);
    moved = true;
  }
  if (moved) {
    writeLog("Moving secrets out of the preferences file " + file.string());
    changed = true;
    // Saved at once. If the store cannot be written, the preferences file is left as it was and
    // still holds the secret.
    synchronize();
  }
}

Preferences::~Preferences() { synchronize(); }

std::optional<std::string> Preferences::stringForKey(const std::string& key) const {
  const std::optional<nlohmann::json> found = value(key);
  if (!found) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  if (found->is_boolean()) return found->get<bool>() ? "1" : "0";
  if (found->is_number()) return found->dump();
  return std::nullopt;
}

bool Preferences::boolForKey(const std::string& key) const {
  const std::optional<nlohmann::json> found = value(key);
  if (!found) return false;
  if (found->is_boolean()) return found->get<bool>();
  // A float is compared as a number because a zero prints as "0.0", which the integer test below
  // would take for true.
  if (found->is_number_float()) return found->get<double>() != 0;
  if (found->is_number()) return found->dump() != "0";
  if (found->is_string()) return textReadsAsTrue(found->get<std::string>());
  return false;
}

void Preferences::setString(const std::string& key, const std::string& value) { set(key, value); }

void Preferences::setBool(const std::string& key, bool value) { set(key, value); }

void Preferences::remove(const std::string& key) {
  if (isSecret(key)) {
    secrets.remove(key);
    return;
  }
  std::lock_guard guard(lock);
  // The erase stands first so that it runs even when changed is already true.
  changed = values.erase(key) > 0 || changed;
}

bool Preferences::synchronize() {
  // The secrets first: a preferences file that no longer holds a secret is written only once the store has it.
  if (!secrets.save()) return false;
  // Held during the write, so that a value set meanwhile cannot be marked as saved without being
  // in the file.
  std::lock_guard guard(lock);
  if (!changed) return true;
  if (!file.save(values)) return false;
  changed = false;
  return true;
}

bool Preferences::isSecret(const std::string& key) {
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::optional<nlohmann::json> Preferences::value(const std::string& key) const {
  if (isSecret(key)) return secrets.get(key);
  std::lock_guard guard(lock);
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return *found;
}

void Preferences::set(const std::string& key, nlohmann::json value) {
  if (isSecret(key)) {
    secrets.set(key, std::move(value));
    return;
  }
  std::lock_guard guard(lock);
  values[key] = std::move(value);
  changed = true;
}

Preferences& preferences() {
  // Pairs with the release in setPreferences: a thread that sees the pointer also sees the object
  // as it was when stored.
  Preferences* inForce = preferencesInForce.load(std::memory_order_acquire);
  return inForce ? *inForce : Preferences::standard();
}

void setPreferences(Preferences* preferences) { preferencesInForce.store(preferences, std::memory_order_release); }

}  // namespace platform
