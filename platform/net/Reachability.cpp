/*
 * Works out how the machine is connected by intersecting the interfaces that carry a default route
 * with those that are up. The notifier records the status at its start, then a check on the main
 * loop repeats itself after each period and posts a notification when the status differs from the
 * last one. A lock guards the notifying flag and the last status. An instance built with a fixed
 * status reports that and reads no tables.
 */
#include "Reachability.h"

#include "FileOps.h"
#include "MainLoop.h"
#include "NotificationCenter.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <sstream>

namespace platform {
namespace {

constexpr unsigned long kRouteUp = 0x1;

std::set<std::string> systemUpInterfaces() {
  std::set<std::string> names;
  ifaddrs* interfaces = nullptr;
  // A failure gives an empty set, which makes currentStatus() report no connection.
  if (getifaddrs(&interfaces) != 0) return names;
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING) && !(entry->ifa_flags & IFF_LOOPBACK)) {
      // An interface is listed once for each of its addresses; the set merges them. The name is
      // copied, so it outlives the list freed below.
      names.insert(entry->ifa_name);
    }
  }
  freeifaddrs(interfaces);
  return names;
}

bool isHex(const std::string& text, size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Expects text that passed isHex(); std::stoul throws when it finds no digits.
unsigned long hexValue(const std::string& text) { return std::stoul(text, nullptr, 16); }

// Any other name counts as WiFi in currentStatus(), a wired interface included.
bool isMobileInterface(const std::string& name) { return name.starts_with("wwan") || name.starts_with("ppp"); }

}  // namespace

Reachability::Reachability(std::filesystem::path routeTables, InterfaceLister upInterfaces)
    : routeTables(std::move(routeTables)), upInterfaces(upInterfaces ? std::move(upInterfaces) : systemUpInterfaces) {}

Reachability::Reachability(NetworkStatus fixedStatus) : fixedStatus(fixedStatus) {}

Reachability::~Reachability() { stopNotifier(); }

NetworkStatus Reachability::currentStatus() const {
  if (fixedStatus) return *fixedStatus;
  // A table that cannot be read counts as empty, so the other one can still decide.
  const std::set<std::string> routed =
      defaultRouteInterfaces(fileops::readFile(routeTables / "route").value_or(""),
                             fileops::readFile(routeTables / "ipv6_route").value_or(""));
  const std::set<std::string> up = upInterfaces();
  bool wifi = false;
  bool mobile = false;
  // With default routes on eth0 and wwan0 but only wwan0 up, the result is kReachableViaWWAN. With
  // both up, WiFi wins.
  for (const auto& name : routed) {
    if (!up.count(name)) continue;
    (isMobileInterface(name) ? mobile : wifi) = true;
  }
  if (wifi) return NetworkStatus::kReachableViaWiFi;
  if (mobile) return NetworkStatus::kReachableViaWWAN;
  return NetworkStatus::kNotReachable;
}

void Reachability::startNotifier() {
  {
    std::lock_guard guard(lock);
    if (notifying) return;
    notifying = true;
  }
  // Read before taking the lock, as it goes through files. It becomes the baseline for the first
  // check, so the initial status itself is not announced.
  const NetworkStatus status = currentStatus();
  std::lock_guard guard(lock);
  lastStatus = status;
  mainLoop().postDelayed({this, "check"}, kCheckPeriod, [this] { check(); });
}

void Reachability::stopNotifier() {
  {
    std::lock_guard guard(lock);
    notifying = false;
  }
  mainLoop().cancelDelayed({this, "check"});
}

std::set<std::string> Reachability::defaultRouteInterfaces(std::string_view ipv4Routes, std::string_view ipv6Routes) {
  std::set<std::string> names;
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., after a line of titles.
  std::istringstream ipv4{std::string(ipv4Routes)};
  std::string line;
  // Drops the line of titles.
  std::getline(ipv4, line);
  while (std::getline(ipv4, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, references, use, metric, mask;
    // Short lines are skipped; columns after the mask are ignored.
    if (!(fields >> name >> destination >> gateway >> flags >> references >> use >> metric >> mask)) continue;
    if (!isHex(destination, 8) || !isHex(flags, 4) || !isHex(mask, 8)) continue;
    // A default route has both destination and mask zero. Flags of 0003 contain the up bit, while
    // 0002 does not.
    if (hexValue(destination) == 0 && hexValue(mask) == 0 && (hexValue(flags) & kRouteUp)) names.insert(name);
  }
  // Destination, its prefix length, source, its prefix length, next hop, metric, references, use, flags, name.
  std::istringstream ipv6{std::string(ipv6Routes)};
  while (std::getline(ipv6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, references, use, flags, name;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> references >> use >>
          flags >> name)) {
      continue;
    }
    // The loopback name is dropped here too, because this function does not look at which
    // interfaces are up.
    if (!isHex(destination, 32) || !isHex(prefix, 2) || !isHex(flags, 8) || name == "lo") continue;
    if (destination == std::string(32, '0') && hexValue(prefix) == 0 && (hexValue(flags) & kRouteUp)) {
      names.insert(name);
    }
  }
  return names;
}

void Reachability::check() {
  const NetworkStatus status = currentStatus();
  bool changed;
  {
    std::lock_guard guard(lock);
    // Ends the cycle after a stop: returning before the scheduling below means no further check
    // follows.
    if (!notifying) return;
    changed = status != lastStatus;
    lastStatus = status;
    // Scheduled under the lock, so a stop on another thread either clears the flag first and is
    // seen above, or comes afterwards and cancels this check.
    mainLoop().postDelayed({this, "check"}, kCheckPeriod, [this] { check(); });
  }
  // Posted after the lock is released, so an observer can call stopNotifier(), which takes the
  // same lock.
  if (changed) NotificationCenter::defaultCenter().post(notifications::kReachabilityChanged, this);
}

}  // namespace platform
