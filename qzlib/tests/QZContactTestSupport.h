#pragma once

#include "FakeSessionServer.h"
#include "QZContactManager.h"
#include "QZReply.h"
#include "QZSystemTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qz_test {

using testing_support::FakeContact;
using testing_support::FakeContactBook;
using testing_support::FakeFolder;

// A reply as the session thread hands it to its caller.
inline QZReply replyOf(uint8_t status, uint8_t echo, const ZenCollection& list) {
  const std::string wire = FakeSessionServer::replyFrame(status, echo, list);
  return QZReply(std::make_unique<ZenMessage>(std::vector<uint8_t>(wire.begin(), wire.end())));
}

// A list of the values, to nest in another list.
template <class... Values>
std::unique_ptr<ZenList> itemList(Values... values) {
  auto list = std::make_unique<ZenList>(static_cast<uint16_t>(sizeof...(Values)));
  uint32_t index = 0;
  (list->set(index++, std::make_unique<Values>(std::move(values))), ...);
  return list;
}

// A list of the nested lists, in order.
template <class... Lists>
std::shared_ptr<ZenList> listOf(std::unique_ptr<Lists>... lists) {
  auto list = std::make_shared<ZenList>(static_cast<uint16_t>(sizeof...(Lists)));
  uint32_t index = 0;
  (list->set(index++, std::move(lists)), ...);
  return list;
}

// A contact of the double whose fields follow from its id: addresses 192.0.2.id and 2001:db8::id (public),
// 10.0.0.id and fd00::id (private), network type id % 6, status id % 4, last name "Last<id>".
inline FakeContact numberedContact(int32_t id, const std::string& login) {
  FakeContact contact;
  contact.id = id;
  contact.login = login;
  contact.status = id % 4;
  contact.networkType = id % 6;
  const std::string number = std::to_string(id);
  contact.firstIPv4 = "192.0.2." + number;
  contact.firstIPv6 = "2001:db8::" + number;
  contact.secondIPv4 = "10.0.0." + number;
  contact.secondIPv6 = "fd00::" + number;
  contact.lastName = "Last" + number;
  contact.firstName = "First" + number;
  contact.birthDay = 3;
  contact.birthMonth = 4;
  contact.birthYear = 1985;
  contact.email = login + "@example.test";
  contact.description = "twilio=true";
  return contact;
}

// Folders 1 "Friends" (bob 7, carol 8) and 2 "Work" (carol 8, erin 10); dave 9 is known but in no folder.
inline FakeContactBook sampleBook() {
  FakeContactBook book;
  book.contacts = {numberedContact(7, "bob"), numberedContact(8, "carol"), numberedContact(9, "dave"),
                   numberedContact(10, "erin")};
  book.folders = {{1, "Friends", {7, 8}}, {2, "Work", {8, 10}}};
  return book;
}

// The manager's events as its listeners see them: the code and the id carried as the data word.
class ManagerEvents : public ZenListener<unsigned char> {
 public:
  struct Seen {
    unsigned char code;
    uintptr_t id;
  };
  std::function<void(unsigned char, uintptr_t)> action;

  void update(unsigned char code, void* data) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back({code, reinterpret_cast<uintptr_t>(data)});
    }
    if (action) action(code, reinterpret_cast<uintptr_t>(data));
  }

  std::vector<Seen> events() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }
  // The ids of the events of the code, in order.
  std::vector<uintptr_t> ids(unsigned char code) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<uintptr_t> found;
    for (const Seen& event : seen) {
      if (event.code == code) found.push_back(event.id);
    }
    return found;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock);
    seen.clear();
  }

 private:
  std::mutex lock;
  std::vector<Seen> seen;
};

// A client connected to the double with the sample book; the manager's events are recorded.
class QZContactFixture : public QZSystemFixture {
 protected:
  void SetUp() override {
    QZSystemFixture::SetUp();
    QZContactRep::ResetExtendedContactsRequest();
    server.setContactBook(sampleBook());
    for (unsigned char code : {8, 10, 11, 12, 254}) manager().addListener(code, &managerEvents);
  }

  void TearDown() override {
    manager().Stop();
    for (unsigned char code : {8, 10, 11, 12, 254}) manager().removeListener(code, &managerEvents);
    QZContactRep::ResetExtendedContactsRequest();
    QZSystemFixture::TearDown();
  }

  QZContactManager& manager() { return system->GetContactManager(); }

  // The codes of the calls the double received, in order.
  std::vector<uint8_t> callCodes() {
    std::vector<uint8_t> codes;
    for (const FakeCall& call : server.calls()) codes.push_back(call.code);
    return codes;
  }
  size_t callCount(uint8_t code) {
    size_t count = 0;
    for (const FakeCall& call : server.calls()) count += call.code == code ? 1 : 0;
    return count;
  }

  // The ids the folder lists, in order.
  static std::vector<unsigned int> memberIds(QZContactRep& folder) {
    std::vector<unsigned int> ids;
    QZContactRep::ContactMap& contacts = folder.GetContacts();
    const QZContactRep::ContactMap::iterator last = contacts.end();
    for (QZContactRep::ContactMap::iterator contact = contacts.begin(); contact != last; ++contact) {
      ids.push_back(contact->first);
    }
    return ids;
  }

  // The folders' names in id order.
  std::vector<std::string> folderNames() {
    std::vector<std::string> names;
    QZContactManager::DirectoryMap& folders = manager().GetDirectories();
    const QZContactManager::DirectoryMap::iterator last = folders.end();
    for (QZContactManager::DirectoryMap::iterator folder = folders.begin(); folder != last; ++folder) {
      names.push_back(std::to_string(folder->first) + ":" + folder->second->GetName());
    }
    return names;
  }

  ManagerEvents managerEvents;
};

}  // namespace qz_test
