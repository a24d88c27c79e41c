#pragma once

#include "QZNetworkContact.h"

#include <atomic>
#include <cstdint>
#include <string>

// One service of a conference session (the media server "MCU", the whiteboard "Zuvivaz Udiva"): where it is
// reached, the number by which the server's notifications name it, and the login of the user who runs it.
class QZSessionService : public QZNetworkContact {
 public:
  QZSessionService() = default;
  ~QZSessionService() override;

  void SetNumber(uint32_t value) { number = value; }
  uint32_t GetNumber() const { return number; }
  // Set before the service is shared: readers on other threads take the reference.
  void SetOwnerLogin(const std::string& login) { ownerLogin = login; }
  const std::string& GetOwnerLogin() const { return ownerLogin; }

 private:
  std::atomic<uint32_t> number{3};
  std::string ownerLogin;
};
