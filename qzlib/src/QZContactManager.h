#pragma once

#include "QZContact.h"
#include "QZContactRep.h"
#include "QZProtectedList.h"
#include "QZProtectedMap.h"
#include "ZenCriticalSection.h"
#include "ZenListener.h"
#include "ZenMessage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QZReply;
class QZSystem;

// The client's picture of the account's contact folders and of every contact they list, kept current by the
// server's notifications (on the session thread) and read by the client's own threads.
//
// Events raised to its listeners, with the id itself as the data word: 8 a contact added to a loaded folder
// (user id), 10 a folder added once loaded (folder id), 11 a folder removed (folder id), 12 a load or a stop
// ended (no data), 254 a contact's status changed (user id).
//
// Locks: the manager's lock guards `loaded` and the containers, and is taken before any container's own lock;
// it is never held while an event is raised, a call is made or a folder loads.
class QZContactManager : public ZenListener<unsigned char>, public ZenListenable<unsigned char> {
 public:
  using ContactMap = QZProtectedMap<unsigned int, std::shared_ptr<QZContact>>;
  using DirectoryMap = QZProtectedMap<unsigned int, std::shared_ptr<QZContactRep>>;
  using ContactList = QZProtectedList<std::shared_ptr<QZContact>>;
  using DirectoryList = QZProtectedList<std::shared_ptr<QZContactRep>>;

  static constexpr unsigned char kContactAddedEvent = 8;
  static constexpr unsigned char kDirectoryAddedEvent = 10;
  static constexpr unsigned char kDirectoryRemovedEvent = 11;
  static constexpr unsigned char kLoadedEvent = 12;
  static constexpr unsigned char kStatusEvent = 254;

  static constexpr uint8_t kGetDirectoriesCall = 13;
  static constexpr uint8_t kCreateDirectoryCall = 14;
  static constexpr uint8_t kDeleteDirectoryCall = 15;

  // The server's notifications the manager follows, in the order it registers for them.
  static constexpr unsigned char kContactConnected = 2;
  static constexpr unsigned char kContactDisconnected = 3;
  static constexpr unsigned char kUserStatusChanged = 13;
  static constexpr unsigned char kAddressesChanged = 4;
  static constexpr unsigned char kNetworkTypeChanged = 18;

  // A folder as get-contact-directories lists it.
  struct Directory {
    uint32_t id;
    std::string name;
  };

  explicit QZContactManager(QZSystem& system);
  ~QZContactManager() override;
  QZContactManager(const QZContactManager&) = delete;
  QZContactManager& operator=(const QZContactManager&) = delete;

  // Unless loaded: registers for the notifications (once until a stop), asks for the folders and adds each.
  // Raises event 12 unless the connection was lost.
  void LoadDirectories();
  // When loaded: unregisters and forgets every folder and contact. Raises event 12.
  void Stop();
  bool IsLoaded() const;
  bool IsEmpty() const;

  DirectoryMap& GetDirectories() { return directories; }
  // The first folder in id order with the name, compared as texts.
  std::shared_ptr<QZContactRep> GetDirectory(const std::string& name);
  // Call 14; true when the server gave the new folder's id and the folder was added.
  bool CreateDirectory(const std::string& name);
  bool DeleteDirectory(const std::string& name);
  // Call 15; true once the server confirmed and the folder was removed.
  bool DeleteDirectoryById(uint32_t id);

  // The known contact; with create, one the server inserts into the folder "_temp_" (made when missing).
  std::shared_ptr<QZContact> GetContactById(uint32_t id, bool create);
  std::shared_ptr<QZContact> GetContactByLogin(const std::string& login, bool create);
  std::shared_ptr<QZContact> FindContactById(uint32_t id);
  // The first contact in id order whose login is these bytes.
  std::shared_ptr<QZContact> FindContactByLogin(const std::string& login);
  // Makes the contact unless one with the id is known; a known one is left as it is.
  void CreateContact(uint32_t id, const std::string& login, int32_t status, uint32_t networkType);
  void AddDirectory(uint32_t id, const std::string& name);
  void RemoveDirectory(uint32_t id);
  // The contacts of the folders removed since the last stop, in removal order.
  ContactList& GetRemovedContacts();
  // The contacts of every folder held, each once, in id order: a snapshot.
  ContactList GetAllContacts();

  // QZSystem's notifications; data is the notification's list.
  void update(unsigned char code, void* data) override;

  // Guarded forms of the base's: listeners come and go from any thread while the session thread raises.
  void addListener(unsigned char event, ZenListener<unsigned char>* listener);
  void removeListener(unsigned char event, ZenListener<unsigned char>* listener);
  // Raises the event with the id as data word (none: null).
  void RaiseEvent(unsigned char event, std::optional<uint32_t> id = std::nullopt);

  QZSystem& GetSystem() { return system; }

  // The folders of a get-contact-directories reply: nothing when refused, no folder when of another shape.
  static std::optional<std::vector<Directory>> readDirectoriesReply(const QZReply& reply);
  // The new folder's id of a create-contact-directory reply.
  static std::optional<uint32_t> readCreateDirectoryReply(const QZReply& reply);

 private:
  // The folder "_temp_", made when missing; nothing when it cannot be.
  std::shared_ptr<QZContactRep> TemporaryDirectory();

  QZSystem& system;
  bool loaded = false;
  bool registered = false;  // with QZSystem, from the first load to the stop that finds it loaded
  DirectoryMap directories;
  ContactMap contacts;
  ContactList removedContacts;
  DirectoryList removedDirectories;
  mutable ZenCriticalSection lock;
  ZenCriticalSection listenersLock;
};
