#pragma once

#include "QZContact.h"
#include "QZProtectedList.h"
#include "QZProtectedMap.h"
#include "QZUser.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QZReply;
class QZSystem;

// The users of one session by id, built from the invited contacts or loaded once from the server (call 23
// "get-sesion-users"); the session manager marks them present or absent from the server's notifications.
class QZSessionUsers : public QZProtectedMap<unsigned int, std::shared_ptr<QZUser>> {
 public:
  static constexpr uint8_t kGetUsersCall = 23;

  // A user as a reply row gives it.
  struct User {
    uint32_t id;
    std::string login;
    bool present;
  };

  // Loaded: each contact's own user part, shared with the contact, so that both see one present flag.
  QZSessionUsers(QZSystem& system, uint32_t sessionId, const QZProtectedList<std::shared_ptr<QZContact>>& contacts);
  // Not loaded and empty.
  QZSessionUsers(QZSystem& system, uint32_t sessionId);
  ~QZSessionUsers() override;

  // Unless loaded, asks for the users. A call that got no reply or failed leaves the list not loaded, so the
  // next Load asks again; an answer, even a refusal or a misshapen one, loads it for good.
  void Load();
  bool IsLoaded() const { return loaded; }
  // Asks for the users again, however they were loaded before.
  void Reload();
  // Stores a new user under the id, replacing the one there.
  void AddUser(uint32_t id, const std::string& login, bool present);

  // The rows of a get-sesion-users reply (ids, logins and, in a third column, present flags), up to the
  // shortest column; no row for a refusal or a misshapen reply.
  static std::vector<User> readUsersReply(const QZReply& reply);

 private:
  QZSystem& system;
  const uint32_t sessionId;
  std::atomic<bool> loaded;
};
