#pragma once

#include "FakeSessionServer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A frame for the newest connection bound to the login.
using RoutedFrame = std::pair<std::string, std::string>;

// The session server's view of several accounts calling each other: each account's contact book (one folder,
// "Contacts", listing every other account with the texts of its profile, its e-mail address among them) and the
// sessions they create, with their members and who is present. Not locked: the session server double calls it
// under its own lock.
class FakeSessionWorld {
 public:
  static constexpr int32_t kContactsFolder = 1;

  explicit FakeSessionWorld(std::vector<FakeAccount> accounts);

  const std::vector<FakeAccount>& accounts() const { return everyone; }
  const FakeAccount* accountOf(const std::string& login) const;
  const FakeAccount* accountWithId(int32_t userId) const;
  FakeContactBook& bookOf(const std::string& login) { return books[login]; }

  // The creator's session inviting the users of the ids: each invited account is told that the creator created it
  // (session-created with the relay and video flags set). Ids of no account are left out.
  std::vector<RoutedFrame> create(const std::string& creator, int32_t sessionId, const std::vector<int32_t>& invited);
  // A member joins: present from now on; an invited member's join tells the creator that it entered.
  std::vector<RoutedFrame> join(const std::string& login, int32_t sessionId);
  // A member exits or closes: absent from now on, and every other member is told that the session closed.
  std::vector<RoutedFrame> leave(const std::string& login, int32_t sessionId);
  // A member whose connection dropped leaves every session it is present in, as if it had exited each.
  std::vector<RoutedFrame> leaveAll(const std::string& login);
  // The members of a session created here, creator first, with their present flags; none for another session.
  std::optional<std::vector<FakeSessionUser>> usersOf(int32_t sessionId) const;

 private:
  struct Session {
    std::vector<std::string> members;  // the creator first
    std::set<std::string> present;
  };

  std::vector<FakeAccount> everyone;
  std::map<std::string, FakeContactBook> books;
  std::map<int32_t, Session> sessions;
};

}  // namespace testing_support
