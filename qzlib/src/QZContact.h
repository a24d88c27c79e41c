#pragma once

#include "QZNetworkContact.h"
#include "QZUser.h"

#include <atomic>
#include <cstdint>
#include <string>

// A contact of the logged-in account: a user with network addresses and a status (0 connected, 1
// disconnected, other values as the server sends them). The contact manager makes each contact once and
// shares it with every folder that lists it; the session thread updates it from the server's notifications.
class QZContact : public QZNetworkContact, public QZUser {
 public:
  // The contact's own statuses that the server's notifications set.
  static constexpr int32_t kConnected = 0;
  static constexpr int32_t kDisconnected = 1;

  QZContact(uint32_t id, std::string login, int32_t status, uint32_t networkType);
  ~QZContact() override;

  int32_t GetStatus() const { return status; }
  void SetStatus(int32_t value);

 private:
  std::atomic<int32_t> status;
};
