/*
 * Mirrors the account's folders and contacts in two maps keyed by id and tells listeners when they
 * change. LoadDirectories registers for notifications, fetches the folder list and passes each
 * entry to AddDirectory, whose folder then loads its own contacts and hands them back through
 * CreateContact. From then on update applies notifications to those shared contact objects, so a
 * change shows in whichever folders list the contact. Creating and deleting a folder go to the
 * server first and touch the maps after it agrees. Server calls and events happen with the
 * manager's lock released, because folders and listeners call back into methods that take it.
 */
#include "QZContactManager.h"

#include "QZReply.h"
#include "QZSTUNManager.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenInt4.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace {

// Registration, removal and the filter in update share this table. A code added here without its
// own case in update falls to the default branch there, which expects exactly a user id and one
// integer.
constexpr unsigned char kFollowedNotifications[] = {
    QZContactManager::kContactConnected, QZContactManager::kContactDisconnected, QZContactManager::kUserStatusChanged,
    QZContactManager::kAddressesChanged, QZContactManager::kNetworkTypeChanged};

// The two addresses of a contact-connected or ip notification: items 1 and 2 whole with 3 or 4 items, else
// (IPv4 of item 1, IPv6 of item 2) and (IPv4 of item 3, IPv6 of item 4).
std::optional<std::pair<ZenInet, ZenInet>> readNotifiedAddresses(const QZValueList& items) {
  if (items.getCount() < 3) return std::nullopt;
  const ZenInet* item[5] = {};
  const uint32_t named = items.getCount() < 5 ? 2 : 4;
  // Item 0 is the user id, so addresses start at 1. Three items give named = 2 and read items 1
  // and 2; five give named = 4 and read items 1 to 4.
  for (uint32_t index = 1; index <= named; ++index) {
    item[index] = items.itemAs<ZenInet>(index);
    if (!item[index]) return std::nullopt;
  }
  if (named == 2) return std::make_pair(ZenInet(*item[1]), ZenInet(*item[2]));
  return std::make_pair(ZenInet(*item[1], *item[2]), ZenInet(*item[3], *item[4]));
}

}  // namespace

QZContactManager::QZContactManager(QZSystem& system) : system(system) {}

QZContactManager::~QZContactManager() = default;

void QZContactManager::LoadDirectories() {
  bool alreadyLoaded;
  bool mustRegister = false;
  {
    // The check and the claim to register share one lock, so of two threads loading at once a
    // single one registers.
    std::lock_guard<ZenCriticalSection> guard(lock);
    alreadyLoaded = loaded;
    if (!loaded && !registered) {
      // Once until the stop that finds the manager loaded: a second registration would double every update.
      registered = true;
      mustRegister = true;
    }
  }
  if (alreadyLoaded) {
    RaiseEvent(kLoadedEvent);
    return;
  }
  if (mustRegister) {
    for (unsigned char code : kFollowedNotifications) system.addListener(code, this);
  }
  bool lost = false;
  std::unique_ptr<ZenMessage> answer = system.CallServer(kGetDirectoriesCall, ZenList(0), &lost);
  // registered stays set here, so the next load asks for the folders again without registering
  // twice.
  if (lost) return;
  if (answer) {
    // A refused reply leaves loaded false, so a later load tries again; an accepted one of
    // unexpected shape gives an empty list and counts as loaded.
    if (const auto folders = readDirectoriesReply(QZReply(std::move(answer)))) {
      // loaded is still false during this loop, so AddDirectory raises no event per folder; the
      // load event stands for them all.
      for (const Directory& folder : *folders) AddDirectory(folder.id, folder.name);
      std::lock_guard<ZenCriticalSection> guard(lock);
      loaded = true;
    }
  }
  // Also reached after a refusal or a missing answer: a listener has to ask IsLoaded to learn how
  // the load went.
  RaiseEvent(kLoadedEvent);
}

std::optional<std::vector<QZContactManager::Directory>> QZContactManager::readDirectoriesReply(const QZReply& reply) {
  if (!reply.isSuccessOf(kGetDirectoriesCall)) return std::nullopt;
  std::vector<Directory> folders;
  const auto columns = reply.getItems().itemsAs<ZenCollection, ZenCollection>();
  if (!columns) return folders;
  const QZValueList ids(&std::get<0>(*columns));
  const QZValueList names(&std::get<1>(*columns));
  // Row n of both columns describes one folder, so three ids with two names cannot be paired and
  // yield no folder.
  if (ids.getCount() != names.getCount()) return folders;
  for (uint32_t row = 0; row < ids.getCount(); ++row) {
    const auto* id = ids.itemAs<ZenInt4>(row);
    const auto* name = names.itemAs<ZenString>(row);
    if (!id || !name) return std::vector<Directory>();
    folders.push_back({static_cast<uint32_t>(id->getValue()), name->toUtf8()});
  }
  return folders;
}

void QZContactManager::Stop() {
  if (IsLoaded()) {
    for (unsigned char code : kFollowedNotifications) system.removeListener(code, this);
    std::lock_guard<ZenCriticalSection> guard(lock);
    directories.clear();
    contacts.clear();
    removedContacts.clear();
    removedDirectories.clear();
    loaded = false;
    registered = false;
  }
  RaiseEvent(kLoadedEvent);
}

bool QZContactManager::IsLoaded() const {
  std::lock_guard<ZenCriticalSection> guard(lock);
  return loaded;
}

bool QZContactManager::IsEmpty() const {
  std::lock_guard<ZenCriticalSection> guard(lock);
  return directories.empty();
}

std::shared_ptr<QZContactRep> QZContactManager::GetDirectory(const std::string& name) {
  const ZenString wanted(name);
  std::lock_guard<ZenCriticalSection> guard(lock);
  const DirectoryMap::iterator last = directories.end();
  for (DirectoryMap::iterator folder = directories.begin(); folder != last; ++folder) {
    if (folder->second && ZenString(folder->second->GetName()) == wanted) return folder->second;
  }
  return nullptr;
}

bool QZContactManager::CreateDirectory(const std::string& name) {
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenString>(name));
  std::unique_ptr<ZenMessage> answer = system.CallServer(kCreateDirectoryCall, arguments);
  if (!answer) return false;
  const std::optional<uint32_t> id =
      system.ReadReply(kCreateDirectoryCall, std::move(answer), readCreateDirectoryReply);
  if (!id) return false;
  AddDirectory(*id, name);
  return true;
}

std::optional<uint32_t> QZContactManager::readCreateDirectoryReply(const QZReply& reply) {
  const auto items = reply.getItems().itemsAs<ZenInt4>();
  if (!reply.isSuccessOf(kCreateDirectoryCall) || !items) return std::nullopt;
  return static_cast<uint32_t>(std::get<0>(*items).getValue());
}

bool QZContactManager::DeleteDirectory(const std::string& name) {
  const std::shared_ptr<QZContactRep> folder = GetDirectory(name);
  return folder && DeleteDirectoryById(folder->GetId());
}

bool QZContactManager::DeleteDirectoryById(uint32_t id) {
  ZenList arguments(1);
  arguments.set(0, std::make_unique<ZenInt4>(static_cast<int32_t>(id)));
  std::unique_ptr<ZenMessage> answer = system.CallServer(kDeleteDirectoryCall, arguments);
  if (!answer || !QZReply(std::move(answer)).isSuccessOf(kDeleteDirectoryCall)) return false;
  // The folder goes after the server confirmed, so an unanswered or refused call leaves the
  // manager's picture unchanged.
  RemoveDirectory(id);
  return true;
}

// With create false this is a plain lookup without a server call, which QZContactRep::AddContact
// relies on. Otherwise InsertContactById reaches CreateContact through AddContact, and the second
// lookup fetches what was stored.
std::shared_ptr<QZContact> QZContactManager::GetContactById(uint32_t id, bool create) {
  std::shared_ptr<QZContact> contact = FindContactById(id);
  if (contact || !create) return contact;
  const std::shared_ptr<QZContactRep> temporary = TemporaryDirectory();
  return temporary && temporary->InsertContactById(id) ? FindContactById(id) : nullptr;
}

std::shared_ptr<QZContact> QZContactManager::GetContactByLogin(const std::string& login, bool create) {
  std::shared_ptr<QZContact> contact = FindContactByLogin(login);
  if (contact || !create) return contact;
  const std::shared_ptr<QZContactRep> temporary = TemporaryDirectory();
  return temporary && temporary->InsertContact(login) ? FindContactByLogin(login) : nullptr;
}

std::shared_ptr<QZContactRep> QZContactManager::TemporaryDirectory() {
  if (auto temporary = GetDirectory(QZContactRep::kTemporaryName)) return temporary;
  CreateDirectory(QZContactRep::kTemporaryName);
  return GetDirectory(QZContactRep::kTemporaryName);
}

std::shared_ptr<QZContact> QZContactManager::FindContactById(uint32_t id) {
  std::lock_guard<ZenCriticalSection> guard(lock);
  const ContactMap::iterator found = contacts.find(id);
  return found == contacts.end() ? nullptr : found->second;
}

std::shared_ptr<QZContact> QZContactManager::FindContactByLogin(const std::string& login) {
  std::lock_guard<ZenCriticalSection> guard(lock);
  const ContactMap::iterator last = contacts.end();
  for (ContactMap::iterator contact = contacts.begin(); contact != last; ++contact) {
    if (contact->second && contact->second->GetLogin() == login) return contact->second;
  }
  return nullptr;
}

void QZContactManager::CreateContact(uint32_t id, const std::string& login, int32_t status, uint32_t networkType) {
  std::lock_guard<ZenCriticalSection> guard(lock);
  // Find and insert share one lock, so two folders loading the same user on different threads end
  // up with one object, and the first caller's values stay.
  if (contacts.find(id) != contacts.end()) return;
  contacts.insert(id, std::make_shared<QZContact>(id, login, status, networkType));
}

void QZContactManager::AddDirectory(uint32_t id, const std::string& name) {
  auto folder = std::make_shared<QZContactRep>(*this, id, name);
  bool announce;
  {
    std::lock_guard<ZenCriticalSection> guard(lock);
    directories.insert(id, folder);
    announce = loaded;
  }
  // The folder is in the map before the event, so a listener can find it, though its contacts may
  // not be there yet: Load comes last, and needs the manager's lock free because its AddContact
  // takes it.
  if (announce) RaiseEvent(kDirectoryAddedEvent, id);
  folder->Load();
}

void QZContactManager::RemoveDirectory(uint32_t id) {
  std::shared_ptr<QZContactRep> folder;
  {
    std::lock_guard<ZenCriticalSection> guard(lock);
    const DirectoryMap::iterator found = directories.find(id);
    if (found != directories.end()) {
      folder = found->second;
      directories.erase(found);
    }
  }
  if (folder) {
    std::lock_guard<ZenCriticalSection> guard(lock);
    removedDirectories.push_back(folder);
    // Copied before Clear empties the folder. A contact that two removed folders listed is kept
    // twice, and it stays in contacts, so update and the lookups still reach it.
    QZContactRep::ContactMap& listed = folder->GetContacts();
    const QZContactRep::ContactMap::iterator last = listed.end();
    for (QZContactRep::ContactMap::iterator contact = listed.begin(); contact != last; ++contact) {
      removedContacts.push_back(contact->second);
    }
    folder->Clear();
  }
  RaiseEvent(kDirectoryRemovedEvent, id);
}

QZContactManager::ContactList& QZContactManager::GetRemovedContacts() {
  std::lock_guard<ZenCriticalSection> guard(lock);
  return removedContacts;
}

QZContactManager::ContactList QZContactManager::GetAllContacts() {
  // The map drops repeats and sorts: one folder with 7 and 9 and another with 3 and 9 give 3, 7,
  // 9. A contact that no held folder lists is left out even if the manager still knows it.
  std::map<uint32_t, std::shared_ptr<QZContact>> listed;
  {
    std::lock_guard<ZenCriticalSection> guard(lock);
    const DirectoryMap::iterator lastFolder = directories.end();
    for (DirectoryMap::iterator folder = directories.begin(); folder != lastFolder; ++folder) {
      if (!folder->second) continue;
      QZContactRep::ContactMap& members = folder->second->GetContacts();
      const QZContactRep::ContactMap::iterator last = members.end();
      for (QZContactRep::ContactMap::iterator contact = members.begin(); contact != last; ++contact) {
        if (contact->second) listed.emplace(contact->first, contact->second);
      }
    }
  }
  ContactList all;
  for (const auto& [id, contact] : listed) all.push_back(contact);
  return all;
}

// Reads and checks the whole list first, then applies it, so a malformed notification is counted
// and changes nothing. For example, code 2 with user 42 and two addresses stores the addresses,
// sets status 0 and raises event 254 with 42, provided the manager knows that user.
void QZContactManager::update(unsigned char code, void* data) {
  if (std::find(std::begin(kFollowedNotifications), std::end(kFollowedNotifications), code) ==
      std::end(kFollowedNotifications)) {
    return;
  }
  const QZValueList items(static_cast<const ZenCollection*>(data));
  const auto* id = items.itemAs<ZenInt4>(0);
  std::optional<std::pair<ZenInet, ZenInet>> addresses;
  std::optional<int32_t> value;  // the status or network type the notification sets
  bool wellFormed = id != nullptr;
  switch (code) {
    case kContactConnected:
    case kAddressesChanged:
      addresses = readNotifiedAddresses(items);
      wellFormed = wellFormed && addresses;
      // An address change leaves value empty, so it sets no status and raises no event.
      if (code == kContactConnected) value = QZContact::kConnected;
      break;
    case kContactDisconnected:
      wellFormed = wellFormed && items.getCount() == 1;
      value = QZContact::kDisconnected;
      break;
    default: {
      const auto* item = items.getCount() == 2 ? items.itemAs<ZenInt4>(1) : nullptr;
      wellFormed = wellFormed && item;
      if (item) value = item->getValue();
    }
  }
  if (!wellFormed) {
    system.CountIgnoredNotification(code);
    return;
  }
  const uint32_t userId = static_cast<uint32_t>(id->getValue());
  const std::shared_ptr<QZContact> contact = FindContactById(userId);
  if (!contact) return;
  // Addresses precede the status, so a listener told of a connection already finds them.
  if (addresses) contact->SetAddresses(addresses->first, addresses->second);
  if (code == kNetworkTypeChanged) {
    contact->SetNetworkType(static_cast<uint32_t>(*value));
  } else if (value) {
    // Going offline ends any reachability probe of the contact, once: a repeated disconnection finds it ended.
    if (*value == QZContact::kDisconnected && contact->GetStatus() != QZContact::kDisconnected) {
      // The test above needs the old status, so it has to come before SetStatus.
      system.GetSTUNManager().ResetContactState(userId);
    }
    contact->SetStatus(*value);
    RaiseEvent(kStatusEvent, userId);
  }
}

void QZContactManager::addListener(unsigned char event, ZenListener<unsigned char>* listener) {
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  // The qualified name selects the base's method; without it the call would recurse endlessly.
  ZenListenable<unsigned char>::addListener(event, listener);
}

void QZContactManager::removeListener(unsigned char event, ZenListener<unsigned char>* listener) {
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  ZenListenable<unsigned char>::removeListener(event, listener);
}

void QZContactManager::RaiseEvent(unsigned char event, std::optional<uint32_t> id) {
  // The id travels in the pointer itself, which must not be dereferenced: 42 arrives as the word
  // 0x2A, and the receiver casts it back.
  void* data = id ? reinterpret_cast<void*>(static_cast<uintptr_t>(*id)) : nullptr;
  // Listeners run with this lock held but not the manager's own, so they can use lookups such as
  // FindContactById.
  std::lock_guard<ZenCriticalSection> guard(listenersLock);
  notify(event, data);
}
