#include "SecretStore.h"

#include "FileOps.h"
#include "PlatformLog.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

SecretStore::SecretStore(const std::filesystem::path& folder)
    : folder(folder), file(folder / "secrets.json", 0600), secrets(file.load()) {}

std::optional<nlohmann::json> SecretStore::get(const std::string& key) const {
  std::lock_guard guard(lock);
  const auto found = secrets.find(key);
  if (found == secrets.end()) return std::nullopt;
  return *found;
}

void SecretStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard guard(lock);
  secrets[key] = std::move(value);
  changed = true;
}

void SecretStore::remove(const std::string& key) {
  std::lock_guard guard(lock);
  changed = secrets.erase(key) > 0 || changed;
}

bool SecretStore::save() {
  std::lock_guard guard(lock);
  if (!changed) return true;
  fileops::FileError error;
  if (!fileops::createFolder(folder.parent_path(), &error)) {
    writeLog(error.description + ": " + error.reason);
    return false;
  }
  // Made with its final mode, so that it is never open to others, not even for a moment.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    writeLog("Cannot create the secrets folder " + folder.string() + ": " + std::strerror(errno));
    return false;
  }
  // A folder made earlier with a wider mode is narrowed.
  if (::chmod(folder.c_str(), 0700) != 0) {
    writeLog("Cannot restrict the secrets folder " + folder.string());
    return false;
  }
  if (!file.save(secrets)) return false;
  changed = false;
  return true;
}

}  // namespace platform
