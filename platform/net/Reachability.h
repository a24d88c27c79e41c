#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {

enum class NetworkStatus { kNotReachable, kReachableViaWiFi, kReachableViaWWAN };

// Whether the device can reach the network and how: reachable while a default route (IPv4 or IPv6) leads
// through an interface that is up; through a mobile network when that interface is a WWAN or PPP one, else
// through Wi-Fi. Watched on the main loop, which gets the reachability notification (this object as sender) when
// the status changes. A fixed form reports one status whatever the routes, for headless runs that must not depend
// on the machine's network.
class Reachability {
 public:
  using InterfaceLister = std::function<std::set<std::string>()>;

  // How often a started notifier looks again.
  static constexpr std::chrono::seconds kCheckPeriod{2};

  // The route tables are read from the folder ("route", "ipv6_route"); the interfaces that are up and running
  // come from the lister (the system's by default).
  explicit Reachability(std::filesystem::path routeTables = "/proc/net", InterfaceLister upInterfaces = {});
  explicit Reachability(NetworkStatus fixedStatus);
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  NetworkStatus currentStatus() const;
  bool isReachable() const { return currentStatus() != NetworkStatus::kNotReachable; }

  void startNotifier();
  void stopNotifier();

  // The interfaces of the default routes in the tables' texts, in the kernel's formats.
  static std::set<std::string> defaultRouteInterfaces(std::string_view ipv4Routes, std::string_view ipv6Routes);

 private:
  void check();

  const std::filesystem::path routeTables;
  const InterfaceLister upInterfaces;
  const std::optional<NetworkStatus> fixedStatus;
  mutable std::mutex lock;
  bool notifying = false;
  NetworkStatus lastStatus = NetworkStatus::kNotReachable;
};

}  // namespace platform
