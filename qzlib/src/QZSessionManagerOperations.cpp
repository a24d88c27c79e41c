// The session manager's operations for the client core's actions thread: create, join, leave and close a
// session, and decide whether the user may call.
#include "QZContactManager.h"
#include "QZReply.h"
#include "QZSTUNManager.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenInt4.h"
#include "ZenLog.h"

#include <limits>
#include <utility>

// Looks up the contacts in the order of the ids. A null result is passed on too, and
// _createSession then refuses the whole call.
bool QZSessionManager::CreateSession(const std::string& name, bool first, bool video,
                                     const std::vector<uint32_t>& userIds) {
  std::vector<std::shared_ptr<QZContact>> contacts;
  for (uint32_t id : userIds) contacts.push_back(system.GetContactManager().GetContactById(id, true));
  return _createSession(name, first, video, contacts);
}

// Records the invited contacts, builds the arguments, calls the server and, for an accepted reply,
// arms the time-out and installs the session. The manager lock is taken only for short steps, as
// it must not be held across CallServer.
bool QZSessionManager::_createSession(const std::string& name, bool first, bool video,
                                      const std::vector<std::shared_ptr<QZContact>>& contacts) {
  // No call is made here, so the result tells of an earlier session: true if a current one exists,
  // false if a session is active without a current one.
  if (contacts.empty() || IsInSession()) return HasCurrentSession();
  // The call's id array counts its items in 16 bits.
  if (contacts.size() > std::numeric_limits<uint16_t>::max()) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to create a session for %zu users", contacts.size());
    return false;
  }
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    peerJoined = false;
    invitedContacts.clear();
  }
  const auto count = static_cast<uint16_t>(contacts.size());
  auto ids = std::make_unique<ZenArray>(count, ZEN_TYPE_INT4);
  std::vector<uint32_t> userIds;
  for (uint16_t index = 0; index < count; ++index) {
    const std::shared_ptr<QZContact>& contact = contacts[index];
    if (!contact) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to get contact, pointer NULL in CreateSession");
      return false;
    }
    {
      std::lock_guard<const ZenCriticalSection> guard(*this);
      invitedContacts.push_back(contact);
    }
    // Ids travel as signed 32-bit values and are cast back on reading, so the full unsigned range
    // survives: 4294967295 goes out as -1.
    ids->set(index, std::make_unique<ZenInt4>(static_cast<int32_t>(contact->GetId())));
    userIds.push_back(contact->GetId());
  }
  const bool oneToOne = count == 1;
  // For one user only the name and the id array are sent: first has no effect then, and video
  // reaches only the local session object.
  ZenList arguments(oneToOne ? 2 : 5);
  arguments.set(0, std::make_unique<ZenString>(name));
  arguments.set(1, std::move(ids));
  if (!oneToOne) {
    arguments.set(2, std::make_unique<ZenBool>(first ? 1 : 0));
    arguments.set(3, std::make_unique<ZenBool>(video ? 1 : 0));
    arguments.set(4, std::make_unique<ZenBool>(1));
  }
  // Any other failure leaves no answer, hence no session.
  bool lost = false;
  std::unique_ptr<ZenMessage> answer = system.CallServer(kCreateSessionCall, arguments, &lost);
  if (lost) return false;
  const std::optional<CreatedSession> created =
      answer ? system.ReadReply(kCreateSessionCall, std::move(answer), readCreateSessionReply) : std::nullopt;
  if (created) {
    uint32_t period;
    {
      std::lock_guard<const ZenCriticalSection> guard(*this);
      period = oneToOne ? oneToOneTimeout : groupTimeout;
    }
    setPeriod(period);
    // Armed once: a time-out left from an earlier call would fire twice as often.
    system.GetTimerManager().removeListener(this);
    // A group time-out of 0 leaves the listener removed, so the call waits without limit.
    if (period != 0) system.GetTimerManager().addListener(this);
    if (oneToOne) {
      AddCreatedSession(created->id, created->name, video, invitedContacts);
    } else {
      AddCreatedSession(created->id, created->name, video, userIds);
    }
  }
  return HasCurrentSession();
}

std::optional<QZSessionManager::CreatedSession> QZSessionManager::readCreateSessionReply(const QZReply& reply) {
  const QZValueList& items = reply.getItems();
  const auto* id = items.itemAs<ZenInt4>(0);
  // The count is tested before item 1 is fetched. The id must be a ZenInt4, while the name item
  // only has to exist, as setFromValue converts it.
  if (!reply.isSuccessOf(kCreateSessionCall) || items.getCount() != 2 || !id || !items.get()->get(1)) {
    return std::nullopt;
  }
  ZenString name;
  name.setFromValue(*items.get()->get(1));
  return CreatedSession{static_cast<uint32_t>(id->getValue()), name};
}

void QZSessionManager::AddCreatedSession(uint32_t id, const ZenString& name, bool video, const ContactList& invited) {
  {
    // The current session and its table entry change under one hold of the manager lock, so that a
    // thread holding it sees both changes or neither.
    std::lock_guard<const ZenCriticalSection> guard(*this);
    currentSession = std::make_shared<QZSession>(system, id, name, invited, video ? 1 : 0);
    sessions.insert(id, currentSession);
  }
  // The id itself is the data word: id 7 arrives as a pointer of value 7, which must not be
  // dereferenced.
  raise(kSessionAddedEvent, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

void QZSessionManager::AddCreatedSession(uint32_t id, const ZenString& name, bool video,
                                         const std::vector<uint32_t>& userIds) {
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    currentSession = std::make_shared<QZSession>(system, id, name, userIds, video ? 1 : 0);
    sessions.insert(id, currentSession);
  }
  raise(kSessionAddedEvent, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

bool QZSessionManager::JoinSession() {
  if (GetActiveSession()) return false;
  std::shared_ptr<QZSession> chosen;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    joined = false;
    chosen = currentSession ? currentSession : sessionToJoin;
  }
  if (!chosen) return false;
  // Join runs outside the lock, on a shared pointer that keeps the session alive if the fields
  // change meanwhile. The joined flag stays false until Join returns and is set before event 22
  // goes out.
  const bool accepted = chosen->Join();
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    joined = accepted;
  }
  if (accepted) raise(kJoinedEvent, nullptr);
  return accepted;
}

bool QZSessionManager::ExitSession() {
  const std::shared_ptr<QZSession> active = GetActiveSession();
  if (!active) return false;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    joined = false;
  }
  // Raised before Exit, while the session has not been left yet. Exit's outcome does not affect
  // the result: true means an active session was found.
  raise(kLeavingEvent, nullptr);
  active->Exit();
  return true;
}

void QZSessionManager::CloseSession() {
  std::shared_ptr<QZSession> session;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    session = currentSession;
  }
  if (!session) return;
  // Disarmed before the call, so the time-out stays off even if the connection is then lost.
  system.GetTimerManager().removeListener(this);
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(session->GetId())));
  // The server reports the closing through its notification, whatever it answers here.
  bool lost = false;
  system.CallServer(kCloseSessionCall, arguments, &lost);
  if (lost) return;
  std::lock_guard<const ZenCriticalSection> guard(*this);
  invitedContacts.clear();
}

// Call right 0 refuses and 3 or more allows, whatever the contacts. Right 2 needs at least one
// contact, right 1 exactly one that is reachable without a relay. With two contacts, the count
// test gives true for right 2 and false for right 1, without a probe.
bool QZSessionManager::CheckDirectCall() {
  size_t count = 0;
  std::shared_ptr<QZContact> first;
  {
    const ContactList all = system.GetContactManager().GetAllContacts();
    const ContactList::const_iterator last = all.end();
    for (ContactList::const_iterator contact = all.begin(); contact != last; ++contact) {
      if (count++ == 0) first = *contact;
    }
  }
  const uint32_t callRight = system.GetCallRight();
  if (callRight == 0) return false;
  if (callRight >= 3) return true;
  if (count != 1) return count > 1 && callRight == 2;
  // With call right 2 the probe still runs, so that a later call finds the contact's path known.
  const bool relay = NeedsRelay(first);
  return callRight == 2 || !relay;
}

// A successful probe settles it: no relay. Otherwise the connection mode and both network types
// decide; a null contact is not probed and counts as kNoPeerNetworkType.
bool QZSessionManager::NeedsRelay(const std::shared_ptr<QZContact>& contact) {
  uint32_t peerType = QZSession::kNoPeerNetworkType;
  if (contact) {
    if (system.GetSTUNManager().ProbeDirectPath(*contact)) return false;
    peerType = contact->GetNetworkType();
  }
  return !QZSession::HasDirectPath(static_cast<uint32_t>(GetConnectionMode()), system.GetNetworkType(), peerType);
}
