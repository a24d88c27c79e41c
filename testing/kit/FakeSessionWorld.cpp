/*
 * Keeps who belongs to and who is present in each session that several test accounts share, and
 * turns every change into notification frames. Nothing is sent from here: each change returns
 * pairs of login and frame bytes, and delivery is left to the caller. Accounts and their contact
 * books are set up at construction; a session must be created before a join or leave of it has any
 * effect. Membership lasts once given, while presence comes and goes.
 */
#include "FakeSessionWorld.h"

#include "ZenBool.h"
#include "ZenInt4.h"
#include "ZenString.h"

#include <algorithm>

namespace testing_support {

namespace {

// Notification codes are numbered apart from call codes: 6 and 7 here are pushes, while calls 6
// and 7 are get-sessions and join-session.
constexpr uint8_t kEnteringSession = 0;
constexpr uint8_t kSessionCreated = 6;
constexpr uint8_t kSessionClosed = 7;

// A profile shorter than the index gives an empty text, so accounts may list fewer than seven
// items.
std::string profileText(const FakeAccount& account, size_t index) {
  return index < account.profile.size() ? account.profile[index] : "";
}

// Another account as a contact: its id, login and the texts of its profile.
FakeContact contactOf(const FakeAccount& account) {
  FakeContact contact;
  contact.id = account.userId;
  contact.login = account.login;
  // Index 2 is passed over below because it is the date's place, and the date comes from the birth
  // fields.
  contact.lastName = profileText(account, 0);
  contact.firstName = profileText(account, 1);
  contact.birthDay = account.birthDay;
  contact.birthMonth = account.birthMonth;
  contact.birthYear = account.birthYear;
  contact.function = profileText(account, 3);
  contact.email = profileText(account, 4);
  contact.phone = profileText(account, 5);
  contact.description = profileText(account, 6);
  return contact;
}

}  // namespace

FakeSessionWorld::FakeSessionWorld(std::vector<FakeAccount> accounts) : everyone(std::move(accounts)) {
  for (const FakeAccount& owner : everyone) {
    FakeContactBook book;
    FakeFolder folder{kContactsFolder, "Contacts", {}};
    for (const FakeAccount& other : everyone) {
      // Accounts are told apart by login, which is also the key of the books.
      if (other.login == owner.login) continue;
      folder.members.push_back(other.userId);
      book.contacts.push_back(contactOf(other));
    }
    book.folders.push_back(std::move(folder));
    books[owner.login] = std::move(book);
  }
}

// The pointer refers into the account list, which no method changes after construction; null when
// no account has the login.
const FakeAccount* FakeSessionWorld::accountOf(const std::string& login) const {
  const auto found = std::find_if(everyone.begin(), everyone.end(),
                                  [&](const FakeAccount& account) { return account.login == login; });
  return found == everyone.end() ? nullptr : &*found;
}

const FakeAccount* FakeSessionWorld::accountWithId(int32_t userId) const {
  const auto found = std::find_if(everyone.begin(), everyone.end(),
                                  [&](const FakeAccount& account) { return account.userId == userId; });
  return found == everyone.end() ? nullptr : &*found;
}

std::vector<RoutedFrame> FakeSessionWorld::create(const std::string& creator, int32_t sessionId,
                                                  const std::vector<int32_t>& invited) {
  Session& session = sessions[sessionId];
  // The creator goes first in members, which join relies on, and counts as present without
  // joining. An earlier session with the same id is replaced.
  session = Session{{creator}, {creator}};
  std::vector<RoutedFrame> frames;
  const auto created = FakeSessionServer::notificationFrame(
      kSessionCreated, *makeList(ZenInt4(sessionId), ZenString(creator), ZenBool(1), ZenBool(1)));
  for (const int32_t userId : invited) {
    const FakeAccount* account = accountWithId(userId);
    // With alice as 42 and bob as 43, alice inviting 43, 42 and 99 gives members alice and bob and
    // a single frame, for bob.
    if (!account || account->login == creator) continue;
    session.members.push_back(account->login);
    frames.emplace_back(account->login, created);
  }
  return frames;
}

std::vector<RoutedFrame> FakeSessionWorld::join(const std::string& login, int32_t sessionId) {
  const auto found = sessions.find(sessionId);
  if (found == sessions.end()) return {};
  Session& session = found->second;
  if (std::find(session.members.begin(), session.members.end(), login) == session.members.end()) return {};
  session.present.insert(login);
  const std::string& creator = session.members.front();
  const FakeAccount* joiner = accountOf(login);
  // The creator's own join marks it present again but notifies nobody.
  if (login == creator || !joiner) return {};
  return {{creator, FakeSessionServer::notificationFrame(kEnteringSession,
                                                         *makeList(ZenInt4(joiner->userId), ZenInt4(sessionId)))}};
}

std::vector<RoutedFrame> FakeSessionWorld::leave(const std::string& login, int32_t sessionId) {
  const auto found = sessions.find(sessionId);
  if (found == sessions.end()) return {};
  Session& session = found->second;
  if (std::find(session.members.begin(), session.members.end(), login) == session.members.end()) return {};
  // Only presence is erased. The member stays listed and can join again, and the session stays in
  // the map, so leaveAll can call this while iterating over it.
  session.present.erase(login);
  std::vector<RoutedFrame> frames;
  const auto closed = FakeSessionServer::notificationFrame(kSessionClosed, *makeList(ZenInt4(sessionId)));
  // Invited members who have not joined are told as well.
  for (const std::string& member : session.members) {
    if (member != login) frames.emplace_back(member, closed);
  }
  return frames;
}

std::vector<RoutedFrame> FakeSessionWorld::leaveAll(const std::string& login) {
  std::vector<RoutedFrame> frames;
  for (const auto& [sessionId, session] : sessions) {
    // Sessions the login was merely invited to are skipped, and a second call finds nothing left
    // to report.
    if (!session.present.contains(login)) continue;
    std::vector<RoutedFrame> told = leave(login, sessionId);
    frames.insert(frames.end(), told.begin(), told.end());
  }
  return frames;
}

std::optional<std::vector<FakeSessionUser>> FakeSessionWorld::usersOf(int32_t sessionId) const {
  const auto found = sessions.find(sessionId);
  if (found == sessions.end()) return std::nullopt;
  std::vector<FakeSessionUser> users;
  for (const std::string& member : found->second.members) {
    const FakeAccount* account = accountOf(member);
    if (account) users.push_back({account->userId, member, found->second.present.count(member) > 0});
  }
  return users;
}

}  // namespace testing_support
