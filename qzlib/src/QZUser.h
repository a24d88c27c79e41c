#pragma once

#include "QZReadableProfil.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// One user of the session server: id, login, whether the user is in the session at hand, and the user's
// profile, loaded from the server on first demand. The profile is read and loaded under the record's lock,
// as the session thread and the client's threads may reach the same user.
class QZUser {
 public:
  QZUser(uint32_t id, std::string login, uint8_t present = 0);
  virtual ~QZUser();
  QZUser(const QZUser&) = delete;
  QZUser& operator=(const QZUser&) = delete;

  uint32_t GetId() const { return id; }
  const std::string& GetLogin() const { return login; }
  uint8_t GetPresent() const { return present; }
  void SetPresent(uint8_t value) { present = value; }

  // Loads the profile (call 28 with the user's id) unless it is loaded, and returns a copy of it.
  QZReadableProfil GetProfile();
  // Forgets the profile, so that the next GetProfile asks the server again.
  void ClearProfile();
  // Takes the profile a contacts reply carried.
  void SetProfile(const QZReadableProfil& source);

 private:
  const uint32_t id;
  const std::string login;
  std::atomic<uint8_t> present;
  std::mutex profileLock;
  QZReadableProfil profile;
};
