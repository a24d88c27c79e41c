#pragma once

#include "QZContact.h"
#include "QZProtectedMap.h"
#include "ZenDate.h"
#include "ZenInet.h"
#include "ZenString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QZContactManager;
class QZReply;

// One of the account's contact folders on the session server: its id and name, and the contacts it lists,
// loaded from the server once (call 17 "get-contacts") and grown by insert-contact (call 18). The contacts
// belong to the manager, which holds each once however many folders list it.
class QZContactRep {
 public:
  using ContactMap = QZProtectedMap<unsigned int, std::shared_ptr<QZContact>>;

  static constexpr uint8_t kGetContactsCall = 17;
  static constexpr uint8_t kInsertContactCall = 18;
  // The folder of contacts fetched on demand.
  static constexpr const char* kTemporaryName = "_temp_";

  // The seven profile columns of the longer get-contacts forms, in column order.
  struct ProfileColumns {
    ZenString lastName;
    ZenString firstName;
    ZenDate date{0, 0, 0};
    ZenString email;
    ZenString phonenumber;
    ZenString function;
    ZenString description;
  };

  // One contact as a reply describes it.
  struct Row {
    uint32_t id = 0;
    ZenString login;
    int32_t status = 0;
    uint32_t networkType = 0;
    std::optional<ZenInet> firstAddress;
    std::optional<ZenInet> secondAddress;
    std::optional<ProfileColumns> profile;
  };

  // How a get-contacts attempt ended: loaded (now or before), refused or not understood by the server, or
  // not answered at all (a time-out or a lost connection).
  enum class Outcome { kLoaded, kRefused, kUnanswered };

  QZContactRep(QZContactManager& manager, uint32_t id, std::string name);
  ~QZContactRep();
  QZContactRep(const QZContactRep&) = delete;
  QZContactRep& operator=(const QZContactRep&) = delete;

  uint32_t GetId() const { return id; }
  const std::string& GetName() const { return name; }
  bool IsLoaded() const { return loaded; }
  ContactMap& GetContacts() { return contacts; }

  // Loads the contacts; a server that refuses or does not understand the extended request is asked again
  // without it, and so is every folder after it.
  void Load();
  Outcome LoadContacts();
  // Makes the row's contact known to the manager unless it is, and lists it in this folder.
  void AddContact(const Row& row);
  // Asks the server to insert the user with the login; true when it did and the folder lists the contact.
  bool InsertContact(const std::string& login);
  bool InsertContact(const ZenString& login);
  // InsertContact with the login the users directory gives the id; false without a call when it has none.
  bool InsertContactById(uint32_t userId);
  // Empties this folder's list; the contacts stay with the manager.
  void Clear();

  // Whether get-contacts carries its third parameter; the first refusal clears it for the whole process.
  static bool IsExtendedContactsRequest() { return extendedContactsRequest; }
  // For tests: back to the extended request.
  static void ResetExtendedContactsRequest() { extendedContactsRequest = true; }

  // The rows of a get-contacts reply: nothing when it is refused or of no known form (2, 6, 8, 13 or 15
  // columns, each a collection of items of the column's type); no row when the columns differ in length or
  // are empty.
  static std::optional<std::vector<Row>> readContactsReply(const QZReply& reply);
  // The row of an insert-contact reply, with the given login; nothing when refused or malformed.
  static std::optional<Row> readInsertReply(const QZReply& reply, const ZenString& login);

 private:
  static std::atomic<bool> extendedContactsRequest;

  std::atomic<bool> loaded{false};
  const uint32_t id;
  const std::string name;
  QZContactManager& manager;
  ContactMap contacts;
};
