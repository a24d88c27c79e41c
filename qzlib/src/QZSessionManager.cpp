/*
 * Keeps the table of sessions in step with the server and passes changes on to its own listeners.
 * LoadSessions registers for the server's notifications and then asks for the list; from then on
 * update sends each notification to a handler that checks its items, changes the session concerned
 * and raises an event. The table, the flags and the current session are shared between threads
 * under the manager's own lock, while listenersLock covers the listeners. Events are raised only
 * after the manager's lock has been released. Stop undoes the registration and empties the table,
 * after which LoadSessions can start again.
 */
#include "QZSessionManager.h"

#include "QZContactManager.h"
#include "QZReply.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenSocketException.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// LoadSessions and Stop both walk this one list, which keeps registration and removal matched. A
// code added here also needs a case in update, or its notification is dropped there.
constexpr unsigned char kFollowedNotifications[] = {
    QZSessionManager::kSessionCreated, QZSessionManager::kSessionClosed,  QZSessionManager::kEnteringSession,
    QZSessionManager::kLeavingSession, QZSessionManager::kServiceStarted, QZSessionManager::kServiceStopped};

// Where an entering user is reached, as its network list gives it: with 6 or more items the IPv4 and IPv6
// addresses apart and the ports after them, with 4 or 5 both addresses then both ports, with 2 or 3 the
// addresses only.
struct NetworkPlace {
  // Both parts may be empty in a valid place; a list that does not read gives no place at all. The
  // ports are set only together with the addresses.
  std::optional<std::pair<ZenInet, ZenInet>> addresses;
  std::optional<std::pair<uint16_t, uint16_t>> ports;
};

// Nothing when an address or a port is of another type.
std::optional<NetworkPlace> readNetworkList(const QZValueList& list) {
  NetworkPlace place;
  const uint16_t count = list.getCount();
  if (count < 2) return place;
  // Six items put the addresses at 0 to 3 and the ports at 4 and 5; four items put them at 0 and
  // 1, and 2 and 3. A third item of 3 or a fifth of 5 is not read.
  const uint32_t addressItems = count >= 6 ? 4 : 2;
  const ZenInet* addresses[4] = {};
  for (uint32_t index = 0; index < addressItems; ++index) {
    addresses[index] = list.itemAs<ZenInet>(index);
    if (!addresses[index]) return std::nullopt;
  }
  if (addressItems == 4) {
    place.addresses.emplace(ZenInet(*addresses[0], *addresses[1]), ZenInet(*addresses[2], *addresses[3]));
  } else {
    place.addresses.emplace(*addresses[0], *addresses[1]);
  }
  if (count >= 4) {
    const auto* publicPort = list.itemAs<ZenInt4>(addressItems);
    const auto* privatePort = list.itemAs<ZenInt4>(addressItems + 1);
    if (!publicPort || !privatePort) return std::nullopt;
    // Ports travel as 32-bit numbers; only their low 16 bits are a port.
    place.ports.emplace(static_cast<uint16_t>(publicPort->getValue()), static_cast<uint16_t>(privatePort->getValue()));
  }
  return place;
}

// Ids travel as signed numbers and are kept unsigned: -1 on the wire is 4294967295 here. QZSession
// casts back the same way when it sends its id.
uint32_t idOf(const ZenInt4& item) { return static_cast<uint32_t>(item.getValue()); }

ZenString nameOf(const ZenMsgType& item) {
  ZenString name;
  name.setFromValue(item);
  return name;
}

// Puts the id into the pointer value itself, so listeners to the session added and closed events
// must cast it back and never dereference it. The user and service events pass a real pointer
// instead.
void* idAsData(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

}  // namespace

QZSessionManager::QZSessionManager(QZSystem& system) : ZenTimerListener(kOneToOneTimeout), system(system) {}

QZSessionManager::~QZSessionManager() = default;

bool QZSessionManager::IsLoaded() const {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  return loaded;
}

void QZSessionManager::LoadSessions() {
  // Decided and recorded under one lock, so of two threads loading at once only one registers. The
  // registration itself runs after the lock is released.
  bool mustRegister;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    if (loaded) return;
    // A load that failed registered already: a second registration would deliver every notification twice.
    mustRegister = !registered;
    registered = true;
  }
  if (mustRegister) {
    // Registering before the request means that a session created while the server prepares its
    // list is announced rather than missed.
    for (unsigned char code : kFollowedNotifications) system.addListener(code, this);
  }
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenBool>(1));
  std::unique_ptr<ZenMessage> answer;
  try {
    ZenMessage frame(0, kGetSessionsCall, arguments);
    answer = system.SendCall(frame);
  } catch (const ZenSocketException&) {
    // Both failure paths leave loaded false, so a later call sends the request again but does not
    // register again. Only a socket failure is reported as a disconnect.
    system.OnDisconnect();
    return;
  } catch (const std::exception&) {
    return;
  }
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    // Set once the call has returned, even when the answer is empty or refused, so the list is not
    // requested again until Stop. Listeners to the added events raised below already find IsLoaded
    // true.
    loaded = true;
  }
  if (!answer) return;
  for (const ListedSession& session : readSessionsReply(QZReply(std::move(answer)))) {
    AddSession(session.id, session.name, session.relay, session.video);
  }
}

std::vector<QZSessionManager::ListedSession> QZSessionManager::readSessionsReply(const QZReply& reply) {
  // The reply is laid out by column: ids, names and, in the longer form, relay and video flags.
  // Row 1 of the result is made from item 1 of each column.
  const QZValueList& columns = reply.getItems();
  const uint16_t count = columns.getCount();
  if (!reply.isSuccessOf(kGetSessionsCall) || (count != 4 && count != 2)) return {};
  const auto* ids = columns.itemAs<ZenCollection>(0);
  const auto* names = columns.itemAs<ZenCollection>(1);
  const auto* relays = count == 4 ? columns.itemAs<ZenCollection>(2) : nullptr;
  const auto* videos = count == 4 ? columns.itemAs<ZenCollection>(3) : nullptr;
  if (!ids || !names || ids->getCount() != names->getCount()) return {};
  const uint16_t rows = ids->getCount();
  // The flag columns may be longer than the id column but not shorter, since every row reads one
  // flag from each.
  if (count == 4 && (!relays || !videos || relays->getCount() < rows || videos->getCount() < rows)) return {};
  std::vector<ListedSession> listed;
  for (uint16_t row = 0; row < rows; ++row) {
    const auto* id = ids->getAs<ZenInt4>(row);
    const ZenMsgType* name = names->get(row);
    const auto* relay = relays ? relays->getAs<ZenBool>(row) : nullptr;
    const auto* video = videos ? videos->getAs<ZenBool>(row) : nullptr;
    // One unreadable row discards the whole list, so callers get either all rows or none.
    if (!id || !name || (count == 4 && (!relay || !video))) return {};
    // In the two-column form the flags are absent: the session then counts as not relayed and as
    // having video. Ids 7 and 9 with two names give two such sessions.
    listed.push_back({idOf(*id), nameOf(*name), relay && relay->isTrue(), !video || video->isTrue()});
  }
  return listed;
}

void QZSessionManager::AddSession(uint32_t id, const ZenString& name, bool relay, bool video) {
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    // The numeric flags select the constructor for server-listed sessions.
    sessions.insert(id, std::make_shared<QZSession>(system, id, name, relay ? 1 : 0, video ? 1 : 0));
  }
  raise(kSessionAddedEvent, idAsData(id));
}

void QZSessionManager::RemoveSession(uint32_t id) {
  bool joinedOnce;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    const SessionMap::iterator found = sessions.find(id);
    if (found == sessions.end()) return;
    // Cleared for any session found in the table, not just the current one.
    joined = false;
    const std::shared_ptr<QZSession> record = found->second;
    // Kept for the end of the method, when the session may already have left the table.
    joinedOnce = record && record->IsJoinedOnce();
    if (currentSession == record) currentSession.reset();
    if (sessionToJoin == record) sessionToJoin.reset();
  }
  // Raised while the session is still in the table, so a listener can look it up by the id. It is
  // no longer the current session or the one to join by then.
  raise(kSessionClosedEvent, idAsData(id));
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    // Looked up afresh because the lock was open during the event and the table may have changed;
    // the earlier iterator is not reused.
    const SessionMap::iterator found = sessions.find(id);
    if (found != sessions.end()) sessions.erase(found);
  }
  if (joinedOnce) raise(kLeavingEvent, nullptr);
}

void QZSessionManager::Stop() {
  bool wasRegistered;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    // Taking and clearing the flag in one step lets only one of several Stop calls remove the
    // listeners.
    wasRegistered = registered;
    registered = false;
  }
  if (wasRegistered) {
    for (unsigned char code : kFollowedNotifications) system.removeListener(code, this);
  }
  // Done after unregistering, so later notifications do not refill the table. No closed events are
  // raised for the sessions dropped here.
  ClearSessions();
  std::lock_guard<const ZenCriticalSection> guard(*this);
  loaded = false;
}

void QZSessionManager::ClearSessions() {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  sessions.clear();
}

std::shared_ptr<QZSession> QZSessionManager::GetSession(uint32_t id) {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  const SessionMap::iterator found = sessions.find(id);
  return found == sessions.end() ? nullptr : found->second;
}

bool QZSessionManager::HasCurrentSession() const {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  return currentSession != nullptr;
}

bool QZSessionManager::IsInSession() {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  return activeSessionLocked() != nullptr || currentSession != nullptr;
}

std::shared_ptr<QZSession> QZSessionManager::GetActiveSession() {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  return activeSessionLocked();
}

// The caller must hold the manager's lock. Returns the first active session in table order and
// skips empty entries.
std::shared_ptr<QZSession> QZSessionManager::activeSessionLocked() {
  const SessionMap::iterator last = sessions.end();
  for (SessionMap::iterator session = sessions.begin(); session != last; ++session) {
    if (session->second && session->second->IsActive()) return session->second;
  }
  return nullptr;
}

bool QZSessionManager::HasPeerJoined() const {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  return peerJoined;
}

void QZSessionManager::SetSessionToJoin(const std::shared_ptr<QZSession>& session) {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  sessionToJoin = session;
}

void QZSessionManager::SetGroupCallTimeout(uint32_t seconds) {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  groupTimeout = seconds;
}

bool QZSessionManager::IsOurSession(uint32_t id) {
  std::lock_guard<const ZenCriticalSection> guard(*this);
  // A current session settles the question alone: with 12 current, id 15 is not ours even if
  // session 15 is active. The active flag counts only when there is no current session.
  if (currentSession) return currentSession->GetId() == id;
  const SessionMap::iterator found = sessions.find(id);
  return found != sessions.end() && found->second && found->second->IsActive();
}

void QZSessionManager::update(unsigned char code, void* data) {
  // The pointer carries no type, so whoever notifies must pass a ZenCollection for these codes.
  // The handlers check the items within it.
  const QZValueList items(static_cast<const ZenCollection*>(data));
  switch (code) {
    case kEnteringSession:
      onEnteringSession(items);
      break;
    case kLeavingSession:
      onLeavingSession(items);
      break;
    case kSessionCreated:
      onSessionCreated(items);
      break;
    case kSessionClosed:
      onSessionClosed(items);
      break;
    case kServiceStarted:
      onServiceStarted(items);
      break;
    case kServiceStopped:
      onServiceStopped(items);
      break;
    default:
      break;
  }
}

void QZSessionManager::onEnteringSession(const QZValueList& items) {
  const auto* user = items.itemAs<ZenInt4>(0);
  const auto* session = items.itemAs<ZenInt4>(1);
  const bool listed = items.getCount() >= 3;
  const auto* network = listed ? items.itemAs<ZenCollection>(2) : nullptr;
  const std::optional<NetworkPlace> place = readNetworkList(QZValueList(network));
  // The network list is optional, but a third item that is not a list, or a list that does not
  // read, rejects the whole notification before any state changes.
  if (!user || !session || (listed && !network) || !place) {
    system.CountIgnoredNotification(kEnteringSession);
    return;
  }
  const uint32_t userId = idOf(*user);
  const uint32_t sessionId = idOf(*session);
  if (!IsOurSession(sessionId)) return;
  std::shared_ptr<QZSession> entered;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    if (currentSession) {
      // From here on onTimer no longer raises the call timeout for this call.
      peerJoined = true;
      entered = currentSession;
    }
  }
  if (entered) {
    // Done with the manager's lock released, because onTimer takes that same lock.
    system.GetTimerManager().removeListener(this);
  } else {
    entered = GetActiveSession();
    // The lock was open since IsOurSession, so the session may have stopped being active in
    // between.
    if (!entered) return;
  }
  // May load the users from the server, which is why no lock is held here. A user missing from the
  // table is not added, yet the entered event is still raised.
  QZSessionUsers& users = entered->GetUsers();
  {
    const QZSessionUsers::iterator found = users.find(userId);
    if (found != users.end() && found->second) found->second->SetPresent(1);
  }
  // Without a relay the media go straight to the peer, so the session takes over the peer's ports.
  // A relayed session keeps the ports it got from Join.
  if (!entered->IsRelayed() && place->ports) {
    entered->SetFirstPort(place->ports->first);
    entered->SetSecondPort(place->ports->second);
  }
  if (place->addresses) {
    if (const std::shared_ptr<QZContact> contact = system.GetContactManager().GetContactById(userId, false)) {
      contact->SetAddresses(place->addresses->first, place->addresses->second);
      if (place->ports) {
        contact->SetFirstPort(place->ports->first);
        contact->SetSecondPort(place->ports->second);
      }
    }
  }
  // Lives on the stack for the duration of the event; a listener that needs it later must copy it.
  SessionUser record{sessionId, userId};
  raise(kUserEnteredEvent, &record);
}

void QZSessionManager::onLeavingSession(const QZValueList& items) {
  const auto* user = items.itemAs<ZenInt4>(0);
  const auto* session = items.itemAs<ZenInt4>(1);
  if (!user || !session) {
    system.CountIgnoredNotification(kLeavingSession);
    return;
  }
  const uint32_t userId = idOf(*user);
  const uint32_t sessionId = idOf(*session);
  // Presence and services are updated for any session in the table; only the events below are
  // limited to ours.
  const std::shared_ptr<QZSession> left = GetSession(sessionId);
  if (!left) return;
  QZSessionUsers& users = left->GetUsers();
  {
    const QZSessionUsers::iterator found = users.find(userId);
    if (found != users.end() && found->second) found->second->SetPresent(0);
  }
  // The numbers are collected before the services vanish, as the events need them.
  const std::vector<uint32_t> removed = left->GetServices().RemoveServicesOfUser(userId);
  bool ours;
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    // Unlike IsOurSession, this also accepts an active session while another one is current.
    ours = currentSession == left || left->IsActive();
  }
  if (!ours) return;
  // Stopped services are announced before the user: someone running services 4 and 9 causes two
  // stopped events and then one left event.
  for (uint32_t service : removed) raise(kServiceStoppedEvent, &service);
  SessionUser record{sessionId, userId};
  raise(kUserLeftEvent, &record);
}

void QZSessionManager::onSessionCreated(const QZValueList& items) {
  const uint16_t count = items.getCount();
  const auto* id = items.itemAs<ZenInt4>(0);
  // The count is checked first because the raw collection is read directly. Any item type is
  // accepted as a name.
  const ZenMsgType* name = count >= 2 ? items.get()->get(1) : nullptr;
  const auto* relay = count >= 3 ? items.itemAs<ZenBool>(2) : nullptr;
  const auto* video = count >= 4 ? items.itemAs<ZenBool>(3) : nullptr;
  // Two to four items are valid. A missing relay flag means not relayed and a missing video flag
  // means video, as in the two-column list, but a flag of the wrong type rejects the notification.
  if (count < 2 || count > 4 || !id || !name || (count >= 3 && !relay) || (count == 4 && !video)) {
    system.CountIgnoredNotification(kSessionCreated);
    return;
  }
  AddSession(idOf(*id), nameOf(*name), relay && relay->isTrue(), !video || video->isTrue());
}

void QZSessionManager::onSessionClosed(const QZValueList& items) {
  const auto* id = items.getCount() == 1 ? items.itemAs<ZenInt4>(0) : nullptr;
  if (!id) {
    system.CountIgnoredNotification(kSessionClosed);
    return;
  }
  // Raised for every closed session; RemoveSession raises it again for one of the table.
  raise(kSessionClosedEvent, idAsData(idOf(*id)));
  RemoveSession(idOf(*id));
}

void QZSessionManager::onServiceStarted(const QZValueList& items) {
  const auto* session = items.itemAs<ZenInt4>(0);
  const auto* number = items.itemAs<ZenInt4>(1);
  // Name and owner are taken as text whatever their type, so only their presence is checked.
  // Requiring 8 items covers the owner at index 7.
  const ZenMsgType* name = items.getCount() >= 8 ? items.get()->get(2) : nullptr;
  const auto* publicAddress = items.itemAs<ZenInet>(3);
  const auto* privateAddress = items.itemAs<ZenInet>(4);
  const auto* publicPort = items.itemAs<ZenInt4>(5);
  const auto* privatePort = items.itemAs<ZenInt4>(6);
  const ZenMsgType* owner = items.getCount() >= 8 ? items.get()->get(7) : nullptr;
  if (!session || !number || !name || !publicAddress || !privateAddress || !publicPort || !privatePort || !owner) {
    system.CountIgnoredNotification(kServiceStarted);
    return;
  }
  const uint32_t sessionId = idOf(*session);
  const std::shared_ptr<QZSession> started = GetSession(sessionId);
  if (!started) return;
  QZServicesInfo::Service service;
  service.name = QZValueList::textOf(*name);
  service.publicAddress = *publicAddress;
  service.privateAddress = *privateAddress;
  service.publicPort = static_cast<uint16_t>(publicPort->getValue());
  service.privatePort = static_cast<uint16_t>(privatePort->getValue());
  service.number = idOf(*number);
  service.ownerLogin = QZValueList::textOf(*owner);
  // GetServices may first load the table from the server, and the new service can already be in
  // that reply; AddService then leaves the existing entry alone.
  started->GetServices().AddService(service);
  // The table is kept current for every known session, but listeners hear only about ours.
  if (!IsOurSession(sessionId)) return;
  uint32_t serviceId = service.number;
  raise(kServiceStartedEvent, &serviceId);
}

void QZSessionManager::onServiceStopped(const QZValueList& items) {
  const auto* session = items.itemAs<ZenInt4>(0);
  const auto* number = items.itemAs<ZenInt4>(1);
  if (!session || !number) {
    system.CountIgnoredNotification(kServiceStopped);
    return;
  }
  const uint32_t sessionId = idOf(*session);
  const std::shared_ptr<QZSession> stopped = GetSession(sessionId);
  if (!stopped) return;
  uint32_t serviceId = idOf(*number);
  stopped->GetServices().RemoveService(serviceId);
  // Raised whether or not a service with that number was in the table.
  if (IsOurSession(sessionId)) raise(kServiceStoppedEvent, &serviceId);
}

bool QZSessionManager::onTimer() {
  {
    std::lock_guard<const ZenCriticalSection> guard(*this);
    // The timeout matters only while the current session still waits for its first peer. The test
    // is made under the lock and the event raised after it, so listeners can call back into the
    // manager.
    if (!currentSession || peerJoined) return false;
  }
  raise(kCallTimeoutEvent, nullptr);
  return true;
}

// Hides the base's unguarded call, so that the listeners cannot change while raise walks through
// them.
void QZSessionManager::addListener(unsigned char event, ZenListener<unsigned char>* listener) {
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  ZenListenable<unsigned char>::addListener(event, listener);
}

void QZSessionManager::removeListener(unsigned char event, ZenListener<unsigned char>* listener) {
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  ZenListenable<unsigned char>::removeListener(event, listener);
}

void QZSessionManager::raise(unsigned char event, void* data) {
  // Held through the whole delivery, so a removal from another thread waits until the running
  // event is done. Callers release the manager's own lock first: a listener that calls back takes
  // it after this one, and the opposite order could deadlock.
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  notify(event, data);
}
