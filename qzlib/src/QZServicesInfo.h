#pragma once

#include "QZProtectedMap.h"
#include "QZSessionService.h"
#include "ZenInet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QZReply;
class QZSystem;

// The services of one session by name, filled once from the server (call 9 "get-session-services") and kept
// current by the session manager from the server's notifications, on the session thread.
class QZServicesInfo : public QZProtectedMap<std::string, std::shared_ptr<QZSessionService>> {
 public:
  static constexpr uint8_t kGetServicesCall = 9;

  // A service as a reply row or a notification describes it.
  struct Service {
    std::string name;
    ZenInet publicAddress;
    ZenInet privateAddress;
    uint16_t publicPort = 0;
    uint16_t privatePort = 0;
    uint32_t number = 0;
    std::string ownerLogin;
  };

  QZServicesInfo(QZSystem& system, uint32_t sessionId);
  ~QZServicesInfo() override;

  // Unless loaded, asks for the services and adds each; whether the table is loaded.
  bool Load();
  bool IsLoaded() const { return loaded; }
  uint32_t GetSessionId() const { return sessionId; }
  // Adds the service under its name unless one with that name is there; the new service is reached at its
  // public address when the session server was.
  void AddService(const Service& service);
  // Removes every service with the number.
  void RemoveService(uint32_t number);
  // Removes the services the user runs (matched by the login of the user's contact) and returns their numbers
  // in name order; nothing when the user is not a known contact.
  std::vector<uint32_t> RemoveServicesOfUser(uint32_t userId);
  // Empties a loaded table, which a later Load fills again.
  void Clear();

  // The services of a get-session-services reply, each row in its form (7 or 8 items: whole addresses; 9 or
  // more: IPv4 and IPv6 items apart); nothing when the reply is refused or a row does not read.
  static std::optional<std::vector<Service>> readServicesReply(const QZReply& reply);

 private:
  QZSystem& system;
  const uint32_t sessionId;
  std::atomic<bool> loaded{false};
};
