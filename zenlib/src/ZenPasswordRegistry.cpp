/*
 * Supplies pass phrases for key files when OpenSSL asks for one. The caller sets the current path
 * before it reads or writes a key; the callback looks in the map under that path, gives the
 * listeners one chance to fill a gap and copies what it finds.
 */
#include "ZenPasswordRegistry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

ZenPasswordRegistry* sharedRegistry = nullptr;

// Guards the creation and destruction of the registry only.
std::mutex& instanceLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

ZenPasswordRegistry* ZenPasswordRegistry::getInstance() {
  std::lock_guard<std::mutex> guard(instanceLock());
  if (!sharedRegistry) sharedRegistry = new ZenPasswordRegistry();
  return sharedRegistry;
}

void ZenPasswordRegistry::destroyInstance() {
  std::lock_guard<std::mutex> guard(instanceLock());
  // Pointers from earlier getInstance calls dangle after this; the next call makes an empty
  // registry.
  delete sharedRegistry;
  sharedRegistry = nullptr;
}

void ZenPasswordRegistry::setPassword(const std::string& path, const std::string& passPhrase) {
  passwords[path] = passPhrase;
}

void ZenPasswordRegistry::removePassword(const std::string& path) { passwords.erase(path); }

int ZenPasswordRegistry::passwordCallback(char* buffer, int size, int /*direction*/, void* userData) {
  auto* registry = static_cast<ZenPasswordRegistry*>(userData);
  if (!registry || !buffer || size <= 0) return 0;
  const std::string path = registry->currentPath;  // kept: a listener may change the current path
  if (registry->passwords.find(path) == registry->passwords.end())
    registry->notify(kPasswordNeeded, const_cast<std::string*>(&path));
  // Searches again, since a listener may have added the entry meanwhile.
  return registry->copyPassword(path, buffer, size);
}

int ZenPasswordRegistry::copyPassword(const std::string& path, char* buffer, int size) const {
  const auto entry = passwords.find(path);
  if (entry == passwords.end()) return 0;
  const size_t count = std::min(entry->second.size(), static_cast<size_t>(size));
  // No terminating zero is written; the returned count marks the end.
  std::memcpy(buffer, entry->second.data(), count);
  return static_cast<int>(count);
}
