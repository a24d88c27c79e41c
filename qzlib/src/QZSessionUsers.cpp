/*
 * Keeps the users of one session in a map keyed by user id. Built from invited contacts, the map
 * starts out loaded; built from the session id alone, it starts empty and Load fetches the users
 * from the server. The reply passes through readUsersReply, which yields plain rows, and AddUser
 * turns each row into a map entry. The loaded flag decides whether Load asks at all, so Reload
 * lowers it first.
 */
#include "QZSessionUsers.h"

#include "QZReply.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenInt4.h"

#include <algorithm>

QZSessionUsers::QZSessionUsers(QZSystem& system, uint32_t sessionId,
                               const QZProtectedList<std::shared_ptr<QZContact>>& contacts)
    : system(system), sessionId(sessionId), loaded(true) {
  const QZProtectedList<std::shared_ptr<QZContact>>::const_iterator last = contacts.end();
  for (QZProtectedList<std::shared_ptr<QZContact>>::const_iterator contact = contacts.begin(); contact != last;
       ++contact) {
    const std::shared_ptr<QZContact>& invited = *contact;
    // The pointer shares ownership with the contact but points at its QZUser part, so an entry
    // keeps the whole contact alive. Null contacts are skipped.
    if (invited) insert(invited->GetId(), std::shared_ptr<QZUser>(invited, static_cast<QZUser*>(invited.get())));
  }
}

QZSessionUsers::QZSessionUsers(QZSystem& system, uint32_t sessionId)
    : system(system), sessionId(sessionId), loaded(false) {}

QZSessionUsers::~QZSessionUsers() = default;

void QZSessionUsers::Load() {
  if (loaded) return;
  ZenList arguments(2);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(sessionId)));
  arguments.set(1, std::make_unique<ZenBool>(1));
  std::unique_ptr<ZenMessage> answer = system.CallServer(kGetUsersCall, arguments);
  // Without an answer nothing was said about the users: the next Load asks again.
  if (!answer) return;
  for (const User& user : readUsersReply(QZReply(std::move(answer)))) AddUser(user.id, user.login, user.present);
  // Set after the rows are stored, so that whoever sees the flag raised by this call finds them in
  // the map.
  loaded = true;
}

void QZSessionUsers::Reload() {
  {
    // Released before Load, so that this lock is not held during the server call.
    std::lock_guard<std::recursive_mutex> guard(mutex);
    loaded = false;
  }
  Load();
}

std::vector<QZSessionUsers::User> QZSessionUsers::readUsersReply(const QZReply& reply) {
  std::vector<User> users;
  const QZValueList& columns = reply.getItems();
  if (!reply.isSuccessOf(kGetUsersCall) || (columns.getCount() != 2 && columns.getCount() != 3)) return users;
  const auto* ids = columns.itemAs<ZenCollection>(0);
  const auto* logins = columns.itemAs<ZenCollection>(1);
  const auto* flags = columns.getCount() == 3 ? columns.itemAs<ZenCollection>(2) : nullptr;
  if (!ids || !logins || (columns.getCount() == 3 && !flags)) return users;
  // Surplus items are ignored: 3 ids, 2 logins and 3 flags give 2 rows.
  uint16_t rows = std::min(ids->getCount(), logins->getCount());
  if (flags) rows = std::min(rows, flags->getCount());
  for (uint16_t row = 0; row < rows; ++row) {
    const auto* id = ids->getAs<ZenInt4>(row);
    const ZenMsgType* login = logins->get(row);
    const auto* present = flags ? flags->getAs<ZenBool>(row) : nullptr;
    // One bad item discards the rows already read as well.
    if (!id || !login || (flags && !present)) return {};
    // With two columns there are no flags, and each user counts as absent.
    users.push_back({static_cast<uint32_t>(id->getValue()), QZValueList::textOf(*login), present && present->isTrue()});
  }
  return users;
}

void QZSessionUsers::AddUser(uint32_t id, const std::string& login, bool present) {
  insert(id, std::make_shared<QZUser>(id, login, present ? 1 : 0));
}
