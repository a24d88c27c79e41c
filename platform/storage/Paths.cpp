/*
 * Works out where the application finds its configuration, its resources and its CA file, and
 * which identifier names it. readPathOptions stores what the command line gives in strings shared
 * by the whole process. The lookups read these afresh on each call and fall back to the
 * environment, then to a default. An empty option or variable counts as not given. Options must be
 * read before a lookup that is to see them.
 */
#include "Paths.h"

#include "DataDirectory.h"
#include "FileOps.h"

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex lock;
std::string configurationOption;
std::string resourcesOption;
std::string caFileOption;
std::string identifier;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An unreadable link gives an empty path instead of an exception; the resources folder is then the
// relative path "resources".
std::filesystem::path programPath() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

}  // namespace

void readPathOptions(const std::vector<std::string>& arguments) {
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    for (const char* name : {"--data-root", "--config-root", "--resources", "--ca-file"}) {
      const std::string option = name;
      std::optional<std::string> value;
      if (argument.starts_with(option + "=")) {
        value = argument.substr(option.size() + 1);
      } else if (argument == option && at + 1 < arguments.size()) {
        // Moving the index on keeps the value from being read as an option itself, whatever it
        // looks like: "--resources --ca-file" makes "--ca-file" the resources folder. An option
        // that ends the list without a value is ignored.
        value = arguments[++at];
      }
      if (!value) continue;
      if (option == "--data-root") {
        setApplicationSupportDirectory(*value);
      } else {
        std::lock_guard guard(lock);
        (option == "--config-root" ? configurationOption
         : option == "--resources" ? resourcesOption
                                   : caFileOption) = *value;
      }
      break;
    }
  }
}

std::filesystem::path configurationDirectory() {
  {
    // The lock must end with this block: bundleIdentifier, called further down, takes the same
    // non-recursive mutex.
    std::lock_guard guard(lock);
    if (!configurationOption.empty()) return configurationOption;
  }
  const std::string variable = environment("VISIO_CONFIG_ROOT");
  if (!variable.empty()) return variable;
  const std::string xdg = environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask.
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg) / bundleIdentifier();
  const std::string home = environment("HOME");
  // Without a home folder there is no default, and the caller gets an empty path.
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".config" / bundleIdentifier();
}

std::filesystem::path resourcesDirectory() {
  {
    std::lock_guard guard(lock);
    if (!resourcesOption.empty()) return resourcesOption;
  }
  const std::string variable = environment("VISIO_RESOURCES");
  if (!variable.empty()) return variable;
  return programPath().parent_path() / "resources";
}

std::filesystem::path trustedCaFile() {
  {
    std::lock_guard guard(lock);
    if (!caFileOption.empty()) return caFileOption;
  }
  return environment("VISIO_CA_FILE");
}

std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& folder) {
  std::filesystem::path path = resourcesDirectory();
  if (!folder.empty()) path /= folder;
  path /= type.empty() ? name : name + "." + type;
  if (!fileops::exists(path)) return std::nullopt;
  return path;
}

std::string bundleIdentifier() {
  {
    std::lock_guard guard(lock);
    if (!identifier.empty()) return identifier;
  }
  return programPath().filename().string();
}

void setBundleIdentifier(const std::string& value) {
  std::lock_guard guard(lock);
  identifier = value;
}

}  // namespace platform
