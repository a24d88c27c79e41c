/*
 * Resolves the data folder afresh on each call, from an override kept under a mutex, then from
 * environment variables, where unset and empty count alike.
 */
#include "DataDirectory.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex overrideLock;
std::string overridePath;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string applicationSupportDirectory() {
  {
    std::lock_guard<std::mutex> guard(overrideLock);
    if (!overridePath.empty()) return overridePath;
  }
  std::string variable = environment("VISIO_DATA_ROOT");
  if (!variable.empty()) return variable;
  std::string xdg = environment("XDG_DATA_HOME");
  // A relative path is passed over, as the XDG base directory rules require, and HOME decides
  // instead.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = environment("HOME");
  if (home.empty()) return "";
  return home + "/.local/share";
}

void setApplicationSupportDirectory(const std::string& path) {
  std::lock_guard<std::mutex> guard(overrideLock);
  overridePath = path;
}

}  // namespace platform
