/*
 * Keeps the process-wide addresses in one lazily made record, filled from the build's constants;
 * every read and write takes the record's lock, and readers get copies that later changes do not
 * touch.
 */
#include "AppSettings.h"

#include "BuildConstants.h"

#include <mutex>

namespace settings {
namespace {

struct Values {
  std::mutex lock;
  std::string loginAddress = build::kWebServiceLoginAddress;
  std::string checkHost = build::kConnectivityCheckHost;
  uint16_t checkPort = build::kConnectivityCheckPort;
};

// Made at the first call, which the language guards against concurrent first callers.
Values& values() {
  static Values instance;
  return instance;
}

}  // namespace

std::string webServiceLoginAddress() {
  std::lock_guard guard(values().lock);
  return values().loginAddress;
}

void setWebServiceLoginAddress(const std::string& address) {
  std::lock_guard guard(values().lock);
  values().loginAddress = address;
}

std::string connectivityCheckHost() {
  std::lock_guard guard(values().lock);
  return values().checkHost;
}

uint16_t connectivityCheckPort() {
  std::lock_guard guard(values().lock);
  return values().checkPort;
}

void setConnectivityCheck(const std::string& host, uint16_t port) {
  std::lock_guard guard(values().lock);
  values().checkHost = host;
  values().checkPort = port;
}

// Writes the fields itself: the setters would lock the same non-recursive mutex again.
void resetToDefaults() {
  std::lock_guard guard(values().lock);
  values().loginAddress = build::kWebServiceLoginAddress;
  values().checkHost = build::kConnectivityCheckHost;
  values().checkPort = build::kConnectivityCheckPort;
}

}  // namespace settings
