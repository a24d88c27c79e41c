#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class DeviceIdiom { kPhone, kTablet };

// What the application knows of the device it runs on.
class DeviceInfo {
 public:
  // The device of this process, reading the system's power supplies.
  static DeviceInfo& current();

  explicit DeviceInfo(std::filesystem::path powerSupplies = "/sys/class/power_supply");
  ~DeviceInfo();
  DeviceInfo(const DeviceInfo&) = delete;
  DeviceInfo& operator=(const DeviceInfo&) = delete;

  static std::string hostName();
  // The kernel's name, release and machine.
  static std::string systemName();
  static std::string systemVersion();
  static std::string machine();

  // The user's languages, most preferred first, as language tags ("fr-CA"): from LANGUAGE, else the first of
  // LC_ALL, LC_MESSAGES and LANG that is set; "en" when none names a language.
  static std::vector<std::string> preferredLanguages();

  // While monitoring is on, the level is checked on the main loop and a change is posted there as the
  // battery-level notification, with this object as sender.
  void setBatteryMonitoringEnabled(bool enabled);
  bool batteryMonitoringEnabled() const;
  // The charge from 0 to 1; -1 while monitoring is off or when the device has no battery.
  float batteryLevel() const;

  DeviceIdiom idiom() const;
  void setIdiom(DeviceIdiom idiom);

  // Only recorded: no sensor turns the screen off here.
  void setProximityMonitoringEnabled(bool enabled);
  bool proximityMonitoringEnabled() const;

  static bool multitaskingSupported() { return true; }

 private:
  // The capacity of the first battery among the power supplies, or -1.
  float readBatteryLevel() const;
  void checkBattery();

  const std::filesystem::path powerSupplies;
  mutable std::mutex lock;
  bool monitoring = false;
  float lastLevel = -1;
  DeviceIdiom deviceIdiom = DeviceIdiom::kPhone;
  bool proximityMonitoring = false;
};

}  // namespace platform
