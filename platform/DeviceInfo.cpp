/*
 * Answers questions about the host from system calls, environment variables and the power-supply
 * folder. Battery monitoring is a chain of keyed main-loop tasks: enabling it records a starting
 * level and posts the first check, and each check posts the next until monitoring is turned off or
 * the object is destroyed. One mutex guards the settings and the last level read.
 */
#include "DeviceInfo.h"

#include "MainLoop.h"
#include "NotificationCenter.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace platform {
namespace {

// How often a monitored battery is read.
constexpr std::chrono::seconds kBatteryCheckPeriod{60};

std::string firstLine(const std::filesystem::path& path) {
  std::ifstream stream(path);
  std::string line;
  std::getline(stream, line);
  return line;
}

utsname systemNames() {
  // Zeroed first, so a failed call leaves empty strings.
  utsname names{};
  uname(&names);
  return names;
}

// "fr_CA.UTF-8@euro" gives "fr-CA"; "C" and "POSIX" name no language.
std::string languageTag(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return "";
  for (char& character : locale) {
    if (character == '_') character = '-';
  }
  return locale;
}

}  // namespace

DeviceInfo& DeviceInfo::current() {
  static DeviceInfo device;
  return device;
}

DeviceInfo::DeviceInfo(std::filesystem::path powerSupplies) : powerSupplies(std::move(powerSupplies)) {}

// The pending check captures this object, so it must go before the object does.
DeviceInfo::~DeviceInfo() { mainLoop().cancelDelayed({this, "checkBattery"}); }

std::string DeviceInfo::hostName() {
  // Zero-filled and one byte longer than the size passed, so the name is terminated even when it
  // is cut short.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

std::string DeviceInfo::systemName() { return systemNames().sysname; }

std::string DeviceInfo::systemVersion() { return systemNames().release; }

std::string DeviceInfo::machine() { return systemNames().machine; }

std::vector<std::string> DeviceInfo::preferredLanguages() {
  std::vector<std::string> languages;
  auto add = [&](const std::string& locale) {
    std::string tag = languageTag(locale);
    if (!tag.empty()) languages.push_back(std::move(tag));
  };
  const char* list = std::getenv("LANGUAGE");
  if (list && *list) {
    std::string remaining = list;
    // "fr_CA::en" adds "fr-CA", skips the empty entry and leaves "en" for the call after the loop.
    for (size_t colon; (colon = remaining.find(':')) != std::string::npos; remaining.erase(0, colon + 1)) {
      add(remaining.substr(0, colon));
    }
    add(remaining);
  }
  if (languages.empty()) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* locale = std::getenv(name);
      if (!locale || !*locale) continue;
      add(locale);
      // The first variable set decides even if it names no language: LC_ALL=C with LANG=fr_CA
      // gives "en".
      break;
    }
  }
  if (languages.empty()) languages.push_back("en");
  return languages;
}

void DeviceInfo::setBatteryMonitoringEnabled(bool enabled) {
  {
    std::lock_guard guard(lock);
    if (monitoring == enabled) return;
    monitoring = enabled;
  }
  mainLoop().cancelDelayed({this, "checkBattery"});
  if (enabled) {
    std::lock_guard guard(lock);
    // The starting level, so that the first check reports only a change since monitoring began.
    lastLevel = readBatteryLevel();
    mainLoop().postDelayed({this, "checkBattery"}, kBatteryCheckPeriod, [this] { checkBattery(); });
  }
}

bool DeviceInfo::batteryMonitoringEnabled() const {
  std::lock_guard guard(lock);
  return monitoring;
}

float DeviceInfo::batteryLevel() const {
  std::lock_guard guard(lock);
  return monitoring ? readBatteryLevel() : -1;
}

DeviceIdiom DeviceInfo::idiom() const {
  std::lock_guard guard(lock);
  return deviceIdiom;
}

void DeviceInfo::setIdiom(DeviceIdiom idiom) {
  std::lock_guard guard(lock);
  deviceIdiom = idiom;
}

void DeviceInfo::setProximityMonitoringEnabled(bool enabled) {
  std::lock_guard guard(lock);
  proximityMonitoring = enabled;
}

bool DeviceInfo::proximityMonitoringEnabled() const {
  std::lock_guard guard(lock);
  return proximityMonitoring;
}

float DeviceInfo::readBatteryLevel() const {
  std::error_code code;
  std::vector<std::filesystem::path> supplies;
  for (std::filesystem::directory_iterator entry(powerSupplies, code), end; !code && entry != end;
       entry.increment(code)) {
    supplies.push_back(entry->path());
  }
  // Directory order is unspecified; sorting makes the same battery come first at each read.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& supply : supplies) {
    if (firstLine(supply / "type") != "Battery") continue;
    const std::string capacity = firstLine(supply / "capacity");
    int percent = -1;
    const auto [end, error] = std::from_chars(capacity.data(), capacity.data() + capacity.size(), percent);
    // The whole line must be a number from 0 to 100: "87" gives 0.87, while "87%" or an empty line
    // moves on to the next supply.
    if (error != std::errc() || end != capacity.data() + capacity.size() || percent < 0 || percent > 100) continue;
    return static_cast<float>(percent) / 100.0f;
  }
  return -1;
}

void DeviceInfo::checkBattery() {
  bool levelChanged;
  {
    std::lock_guard guard(lock);
    // A check the loop has already taken can no longer be cancelled, so it looks at the flag again
    // and ends the chain here.
    if (!monitoring) return;
    const float level = readBatteryLevel();
    levelChanged = level != lastLevel;
    lastLevel = level;
    mainLoop().postDelayed({this, "checkBattery"}, kBatteryCheckPeriod, [this] { checkBattery(); });
  }
  // Posted after the mutex is released, so that an observer called from here can read
  // batteryLevel(), which locks it.
  if (levelChanged) NotificationCenter::defaultCenter().post(notifications::kBatteryLevelDidChange, this);
}

}  // namespace platform
