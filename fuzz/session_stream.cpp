// The session server's byte stream as the session thread reads it: the input is cut into pieces it chooses
// itself (each piece led by a byte giving its length, 0 standing for a read that yields nothing, such as a TLS
// record without application data), framed by QZSystem::ReadFrame, its notifications raised to the listeners
// and its replies taken by the callers' readers; the contact manager follows its notifications for contacts it
// knows, and the session manager its own, with a current session and another session in its table. Properties:
// reading never crashes, whatever the pieces; a reply of any echo goes to the waiting call's reader; a table read whole gives
// one row per item of its first column; the session manager's events carry the ids of sessions it knows; a STUN
// location read from a reply carries the port item's low 16 bits.
#include "FakeSessionInput.h"
#include "FuzzSupport.h"
#include "QZCallException.h"
#include "QZContactManager.h"
#include "QZContactRep.h"
#include "QZProfil.h"
#include "QZReadableProfil.h"
#include "QZReply.h"
#include "QZSTUNManager.h"
#include "QZServicesInfo.h"
#include "QZSession.h"
#include "QZSessionManager.h"
#include "QZSessionUsers.h"
#include "QZSystem.h"
#include "QZValueList.h"
#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenFrameWriter.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenRaw.h"
#include "ZenString.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using fuzz_support::Bytes;

// Reads the data lists of notifications the way their listeners do: typed items, by position and as a whole.
class ReadingListener : public ZenListener<unsigned char> {
 public:
  void update(unsigned char, void* data) override {
    const QZValueList items(static_cast<const ZenCollection*>(data));
    if (const auto pair = items.itemsAs<ZenInt4, ZenString>()) {
      FUZZ_REQUIRE(std::get<1>(*pair).toUtf8().size() <= 4 * ZenString::kMaxWireBytes);
    }
    for (uint32_t index = 0; index < items.getCount(); ++index) {
      if (const auto* address = items.itemAs<ZenInet>(index)) address->toString();
    }
    // A list of any shape has a text.
    if (items.getCount() > 0 && !items.itemsAs<ZenInt4>()) static_cast<void>(items.get()->toString());
  }
};

// The session manager's events read as the client core reads them, inside the delivery.
class SessionEventReader : public ZenListener<unsigned char> {
 public:
  static constexpr unsigned char kEvents[] = {0, 1, 6, 7, 16, 20, 21, 22, 23};

  void update(unsigned char event, void* data) override {
    switch (event) {
      case QZSessionManager::kUserEnteredEvent:
      case QZSessionManager::kUserLeftEvent: {
        FUZZ_REQUIRE(data != nullptr);
        const auto* record = static_cast<const QZSessionManager::SessionUser*>(data);
        seen += record->sessionId + record->userId;
        break;
      }
      case QZSessionManager::kServiceStartedEvent:
      case QZSessionManager::kServiceStoppedEvent:
        FUZZ_REQUIRE(data != nullptr);
        seen += *static_cast<const uint32_t*>(data);
        break;
      default:
        seen += static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    }
  }

 private:
  uint32_t seen = 0;
};

// The session the client created, with bob (7) invited, and a session another user created.
constexpr uint32_t kCurrentSession = 500;
constexpr uint32_t kOtherSession = 501;

// The readers of the callers waiting for the code, each as its call reads the reply.
void readReply(std::unique_ptr<ZenMessage> frame, uint8_t code) {
  const QZReply reply(std::move(frame));
  try {
    switch (code) {
      case QZSystem::kConnectCall:
        QZSystem::readLoginReply(reply);
        break;
      case QZSystem::kDisconnectCall:
        QZSystem::readLogoutReply(reply);
        break;
      case QZSystem::kSignCertificateCall: {
        pki::Certificate certificate;
        QZSystem::readCertificateReply(reply, certificate);
        FUZZ_REQUIRE(certificate.isValid());
        break;
      }
      case QZSystem::kMaxVideosCall:
        QZSystem::readMaxVideosReply(reply);
        break;
      case QZReadableProfil::kGetProfile: {
        QZProfil profile;
        profile.read(reply);
        break;
      }
      case QZContactManager::kGetDirectoriesCall:
        if (const auto folders = QZContactManager::readDirectoriesReply(reply); folders && !folders->empty()) {
          const auto* ids = reply.getItems().itemAs<ZenCollection>(0);
          FUZZ_REQUIRE(ids && ids->getCount() == folders->size());
        }
        break;
      case QZContactManager::kCreateDirectoryCall:
        QZContactManager::readCreateDirectoryReply(reply);
        break;
      case QZContactRep::kGetContactsCall:
        if (const auto rows = QZContactRep::readContactsReply(reply); rows && !rows->empty()) {
          const auto* ids = reply.getItems().itemAs<ZenCollection>(0);
          FUZZ_REQUIRE(ids && ids->getCount() == rows->size());
        }
        break;
      case QZContactRep::kInsertContactCall:
        if (const auto row = QZContactRep::readInsertReply(reply, ZenString("fuzz"))) {
          FUZZ_REQUIRE(reply.getItems().getCount() >= 5 && row->firstAddress && row->secondAddress);
        }
        break;
      case QZSessionManager::kGetSessionsCall:
        if (const auto listed = QZSessionManager::readSessionsReply(reply); !listed.empty()) {
          const auto* ids = reply.getItems().itemAs<ZenCollection>(0);
          FUZZ_REQUIRE(ids && ids->getCount() == listed.size());
        }
        break;
      case QZSessionManager::kCreateSessionCall:
        if (QZSessionManager::readCreateSessionReply(reply)) FUZZ_REQUIRE(reply.getItems().getCount() == 2);
        break;
      case QZSession::kJoinCall:
        if (QZSession::readJoinReply(reply)) FUZZ_REQUIRE(reply.getItems().getCount() >= 5);
        break;
      case QZSession::kGetCodecsCall:
        if (QZSession::readCodecsReply(reply)) FUZZ_REQUIRE(reply.getItems().getCount() == 2);
        break;
      case QZServicesInfo::kGetServicesCall:
        if (const auto services = QZServicesInfo::readServicesReply(reply)) {
          FUZZ_REQUIRE(services->size() == reply.getItems().getCount());
        }
        break;
      case QZSessionUsers::kGetUsersCall: {
        const auto users = QZSessionUsers::readUsersReply(reply);
        const auto* ids = reply.getItems().itemAs<ZenCollection>(0);
        FUZZ_REQUIRE(users.empty() || (ids && users.size() <= ids->getCount()));
        break;
      }
      case QZSTUNManager::kGetStunLocationCall:
        if (const auto endpoint = QZSTUNManager::readLocationReply(reply)) {
          const auto* port = reply.getItems().itemAs<ZenInt4>(reply.getItems().getCount() >= 3 ? 2 : 1);
          FUZZ_REQUIRE(port && endpoint->port() == static_cast<uint16_t>(port->getValue()));
        }
        break;
      case QZReadableProfil::kGetUserProfile: {
        QZReadableProfil profile;
        profile.read(reply);
        FUZZ_REQUIRE(profile.getUserId() == -1);
        break;
      }
      default:
        reply.getItems().itemsAs<ZenInt4, ZenBool>();
        if (reply.getItems().get()) reply.getItems().get()->toString();
    }
  } catch (const QZCallException&) {
    // A refusal, as the caller sees it.
  }
}

QZSystem& session() {
  static const std::shared_ptr<QZSystem> instance = [] {
    auto system = QZSystem::GetInstance(0);
    static ReadingListener listener;
    for (unsigned code = 0; code < 22; ++code) system->addListener(static_cast<unsigned char>(code), &listener);
    // The manager as a load leaves it: following its notifications, with contacts 1 to 8 and 42 known.
    QZContactManager& contacts = system->GetContactManager();
    for (unsigned char code : {QZContactManager::kContactConnected, QZContactManager::kContactDisconnected,
                               QZContactManager::kUserStatusChanged, QZContactManager::kAddressesChanged,
                               QZContactManager::kNetworkTypeChanged}) {
      system->addListener(code, &contacts);
    }
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 42u}) contacts.CreateContact(id, "user", 1, 0);
    static SessionEventReader sessionEvents;
    for (unsigned char event : SessionEventReader::kEvents)
      system->GetSessionManager().addListener(event, &sessionEvents);
    return system;
  }();
  return *instance;
}

// A frame as the server writes it: length, kind and code bytes, root.
Bytes frame(const Bytes& head, const ZenCollection& list) {
  Bytes bytes(4 + head.size() + 1 + list.getEncodedSize());
  ZenFrameWriter out(bytes);
  out.writeU32(static_cast<uint32_t>(bytes.size() - 4));
  for (uint8_t byte : head) out.writeU8(byte);
  out.writeU8(list.getType());
  list.write(out);
  return bytes;
}

// The session manager as a call leaves it: registered for its notifications (the load's call fails without a
// connection), its table holding the session another user created and the current session, which invited bob.
// Made afresh for each input, so that what one input adds or closes does not pile up.
void resetSessions(QZSystem& system) {
  QZSessionManager& sessions = system.GetSessionManager();
  sessions.Stop();
  sessions.LoadSessions();
  testing_support::FakeSessionInput announcement;
  ZenList created(4);
  created.set(0, std::make_unique<ZenInt4>(kOtherSession));
  created.set(1, std::make_unique<ZenString>("carol"));
  created.set(2, std::make_unique<ZenBool>(1));
  created.set(3, std::make_unique<ZenBool>(1));
  const Bytes notification = frame({2, QZSessionManager::kSessionCreated}, created);
  announcement.add(std::string(notification.begin(), notification.end()));
  system.ReadFrame(announcement, 0, 0);
  system.DispatchNotifications();
  QZSessionManager::ContactList invited;
  invited.push_back(system.GetContactManager().GetContactById(7, false));
  sessions.AddCreatedSession(kCurrentSession, ZenString("alice"), true, invited);
}

// A list of the values, to nest in another list.
template <class... Values>
std::unique_ptr<ZenList> nested(Values... values) {
  auto list = std::make_unique<ZenList>(static_cast<uint16_t>(sizeof...(Values)));
  uint32_t index = 0;
  (list->set(index++, std::make_unique<Values>(std::move(values))), ...);
  return list;
}

// The pieces' encoding of a stream: the code the caller waits for, then length-led pieces of at most 255 bytes.
Bytes inPieces(uint8_t code, const Bytes& stream, size_t pieceSize) {
  Bytes input{code};
  for (size_t offset = 0; offset < stream.size(); offset += pieceSize) {
    const size_t size = std::min(pieceSize, stream.size() - offset);
    input.push_back(static_cast<uint8_t>(size));
    input.insert(input.end(), stream.begin() + static_cast<long>(offset),
                 stream.begin() + static_cast<long>(offset + size));
    input.push_back(0);  // a read that yields nothing between pieces
  }
  return input;
}

}  // namespace

namespace fuzz_support {

std::vector<Seed> seeds() {
  ZenList login(2);
  login.set(0, std::make_unique<ZenInt4>(1));
  login.set(1, std::make_unique<ZenBool>(1));
  ZenList contact(2);
  contact.set(0, std::make_unique<ZenInt4>(42));
  contact.set(1, std::make_unique<ZenString>("alice"));
  ZenList address(1);
  address.set(0, std::make_unique<ZenInet>(0x7F000001u));
  ZenArray values(2, ZEN_TYPE_INT4);
  values.set(0, std::make_unique<ZenInt4>(1));
  values.set(1, std::make_unique<ZenInt4>(2));

  Bytes stream = frame({1, 0, 0}, login);
  const Bytes notification = frame({2, 2}, contact);
  stream.insert(stream.end(), notification.begin(), notification.end());
  const Bytes ip = frame({2, 4}, address);
  stream.insert(stream.end(), ip.begin(), ip.end());
  const Bytes array = frame({1, 0, 12}, values);
  stream.insert(stream.end(), array.begin(), array.end());
  ZenList profile(9);
  for (uint32_t index = 0; index < 8; ++index) profile.set(index, std::make_unique<ZenString>("text"));
  profile.set(2, std::make_unique<ZenDate>(14, 7, 1990));
  profile.set(8, std::make_unique<ZenInt4>(42));
  const unsigned char notCertificate[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  ZenList certificate(1);
  certificate.set(0, std::make_unique<ZenRaw>(notCertificate, sizeof(notCertificate)));
  const Bytes profileReply = frame({1, 0, 3}, profile);
  const Bytes certificateReply = frame({1, 0, 11}, certificate);
  const Bytes logoutReply = frame({1, 0, 1}, ZenList(0));
  // Where the STUN endpoint is: both families with a port beyond 16 bits, and an address with neither family.
  ZenList location(3);
  location.set(0, std::make_unique<ZenInet>(0xC0000205u));
  location.set(1, std::make_unique<ZenInet6>(ZenInet(0xC0000205u)));
  location.set(2, std::make_unique<ZenInt4>(0x10000 + 3478));
  ZenList noAddress(2);
  noAddress.set(0, std::make_unique<ZenInet>(0xFFFFFFFFu));
  noAddress.set(1, std::make_unique<ZenInt4>(3478));

  // Contacts: the folders, one contacts table of 15 columns, an insert of 7 items, a create, and a
  // notification of each code the manager follows.
  auto column = [](std::vector<std::unique_ptr<ZenMsgType>> items) {
    auto list = std::make_unique<ZenList>(static_cast<uint16_t>(items.size()));
    for (uint32_t index = 0; index < items.size(); ++index) list->set(index, std::move(items[index]));
    return list;
  };
  auto one = [&](std::unique_ptr<ZenMsgType> item) {
    std::vector<std::unique_ptr<ZenMsgType>> items;
    items.push_back(std::move(item));
    return column(std::move(items));
  };
  ZenList folders(2);
  folders.set(0, one(std::make_unique<ZenInt4>(1)));
  folders.set(1, one(std::make_unique<ZenString>("Friends")));
  ZenList table(15);
  table.set(0, one(std::make_unique<ZenInt4>(7)));
  table.set(1, one(std::make_unique<ZenString>("bob")));
  table.set(2, one(std::make_unique<ZenInt4>(0)));
  table.set(3, one(std::make_unique<ZenInet>(0xC0000207u)));
  table.set(4, one(std::make_unique<ZenInet6>(ZenInet(0xC0000207u))));
  table.set(5, one(std::make_unique<ZenInet>(0x0A000007u)));
  table.set(6, one(std::make_unique<ZenInet6>(ZenInet(0x0A000007u))));
  table.set(7, one(std::make_unique<ZenInt4>(2)));
  for (uint32_t index = 8; index < 15; ++index) table.set(index, one(std::make_unique<ZenString>("text")));
  table.set(10, one(std::make_unique<ZenDate>(3, 4, 1985)));
  ZenList inserted(7);
  inserted.set(0, std::make_unique<ZenInt4>(9));
  inserted.set(1, std::make_unique<ZenInt4>(1));
  for (uint32_t index = 2; index < 6; ++index) inserted.set(index, std::make_unique<ZenInet>(0xC0000209u + index));
  inserted.set(6, std::make_unique<ZenInt4>(3));
  ZenList created(1);
  created.set(0, std::make_unique<ZenInt4>(1000));
  ZenList connected(5);
  connected.set(0, std::make_unique<ZenInt4>(7));
  for (uint32_t index = 1; index < 5; ++index) connected.set(index, std::make_unique<ZenInet>(0xC6336400u + index));
  ZenList disconnected(1);
  disconnected.set(0, std::make_unique<ZenInt4>(7));
  ZenList changed(2);
  changed.set(0, std::make_unique<ZenInt4>(42));
  changed.set(1, std::make_unique<ZenInt4>(5));
  Bytes notifications = frame({2, 2}, connected);
  for (const Bytes& more :
       {frame({2, 3}, disconnected), frame({2, 4}, connected), frame({2, 13}, changed), frame({2, 18}, changed)}) {
    notifications.insert(notifications.end(), more.begin(), more.end());
  }
  // Sessions: services in rows of 7 and of 9 items, and users in 3 columns.
  ZenList services(2);
  services.set(0, nested(ZenString("MCU"), ZenInet(0xCB007109u), ZenInet(0x0A010009u), ZenInt4(14516), ZenInt4(14516),
                         ZenInt4(1), ZenString("alice")));
  services.set(1, nested(ZenString("Zuvivaz Udiva"), ZenInet(0xCB00710Au), ZenInet6(ZenInet(0xCB00710Au)),
                         ZenInet(0x0A01000Au), ZenInet6(ZenInet(0x0A01000Au)), ZenInt4(0x10000 + 14518), ZenInt4(14518),
                         ZenInt4(2), ZenString("alice")));
  ZenList users(3);
  users.set(0, nested(ZenInt4(7), ZenInt4(8)));
  users.set(1, nested(ZenString("bob"), ZenString("carol")));
  users.set(2, nested(ZenBool(1), ZenBool(0)));
  // Joining: a place of 7 items; the codec settings.
  ZenList place(7);
  place.set(0, std::make_unique<ZenInet>(0xCB007105u));
  place.set(1, std::make_unique<ZenInet6>(ZenInet(0xCB007105u)));
  place.set(2, std::make_unique<ZenInet>(0x0A010005u));
  place.set(3, std::make_unique<ZenInet6>(ZenInet(0x0A010005u)));
  place.set(4, std::make_unique<ZenInt4>(0x10000 + 14516));
  place.set(5, std::make_unique<ZenInt4>(14516));
  place.set(6, std::make_unique<ZenInt4>(1));
  ZenList codecs(2);
  codecs.set(0, nested(ZenString("speex"), ZenInt4(16000), ZenInt4(16), ZenInt4(24)));
  codecs.set(1, nested(ZenString("h264"), ZenInt4(320), ZenInt4(240), ZenInt4(15), ZenInt4(256), ZenInt4(30)));
  // The session manager: sessions listed in 4 and 2 columns, a created session, and its notifications about the
  // current session (bob entering with a network list of 6 items, a service started and stopped, bob leaving),
  // sessions created in each form and the sessions closed.
  ZenList listed(4);
  listed.set(0, nested(ZenInt4(11), ZenInt4(12)));
  listed.set(1, nested(ZenString("bob"), ZenString("carol")));
  listed.set(2, nested(ZenBool(1), ZenBool(0)));
  listed.set(3, nested(ZenBool(1), ZenBool(1)));
  ZenList listedShort(2);
  listedShort.set(0, nested(ZenInt4(13)));
  listedShort.set(1, nested(ZenString("dave")));
  ZenList createdSession(2);
  createdSession.set(0, std::make_unique<ZenInt4>(kCurrentSession));
  createdSession.set(1, std::make_unique<ZenString>("alice"));
  ZenList entering(3);
  entering.set(0, std::make_unique<ZenInt4>(7));
  entering.set(1, std::make_unique<ZenInt4>(kCurrentSession));
  entering.set(2, nested(ZenInet(0xC0000207u), ZenInet6(ZenInet(0xC0000207u)), ZenInet(0x0A000007u),
                         ZenInet6(ZenInet(0x0A000007u)), ZenInt4(0x10000 + 14516), ZenInt4(14516)));
  ZenList started(8);
  started.set(0, std::make_unique<ZenInt4>(kCurrentSession));
  started.set(1, std::make_unique<ZenInt4>(3));
  started.set(2, std::make_unique<ZenString>("MCU"));
  started.set(3, std::make_unique<ZenInet>(0xCB007109u));
  started.set(4, std::make_unique<ZenInet>(0x0A010009u));
  started.set(5, std::make_unique<ZenInt4>(14516));
  started.set(6, std::make_unique<ZenInt4>(14516));
  started.set(7, std::make_unique<ZenString>("bob"));
  ZenList stopped(2);
  stopped.set(0, std::make_unique<ZenInt4>(kCurrentSession));
  stopped.set(1, std::make_unique<ZenInt4>(3));
  ZenList leaving(2);
  leaving.set(0, std::make_unique<ZenInt4>(7));
  leaving.set(1, std::make_unique<ZenInt4>(kCurrentSession));
  ZenList createdTwo(2);
  createdTwo.set(0, std::make_unique<ZenInt4>(21));
  createdTwo.set(1, std::make_unique<ZenString>("erin"));
  ZenList createdThree(3);
  createdThree.set(0, std::make_unique<ZenInt4>(22));
  createdThree.set(1, std::make_unique<ZenString>("erin"));
  createdThree.set(2, std::make_unique<ZenBool>(1));
  ZenList closedOther(1);
  closedOther.set(0, std::make_unique<ZenInt4>(kOtherSession));
  ZenList closedCurrent(1);
  closedCurrent.set(0, std::make_unique<ZenInt4>(kCurrentSession));
  Bytes sessionNotifications = frame({2, 0}, entering);
  for (const Bytes& more :
       {frame({2, 20}, started), frame({2, 21}, stopped), frame({2, 1}, leaving), frame({2, 6}, createdTwo),
        frame({2, 6}, createdThree), frame({2, 7}, closedOther), frame({2, 7}, closedCurrent)}) {
    sessionNotifications.insert(sessionNotifications.end(), more.begin(), more.end());
  }
  return {
      {"sessions", inPieces(6, frame({1, 0, 6}, listed), 255)},
      {"sessions-short", inPieces(6, frame({1, 0, 6}, listedShort), 255)},
      {"create-session", inPieces(20, frame({1, 0, 20}, createdSession), 255)},
      {"session-notifications", inPieces(0, sessionNotifications, 255)},
      {"join", inPieces(7, frame({1, 0, 7}, place), 255)},
      {"codecs", inPieces(2, frame({1, 0, 2}, codecs), 255)},
      {"services", inPieces(9, frame({1, 0, 9}, services), 255)},
      {"session-users", inPieces(23, frame({1, 0, 23}, users), 255)},
      {"folders", inPieces(13, frame({1, 0, 13}, folders), 255)},
      {"contacts", inPieces(17, frame({1, 0, 17}, table), 255)},
      {"insert-contact", inPieces(18, frame({1, 0, 18}, inserted), 255)},
      {"create-folder", inPieces(14, frame({1, 0, 14}, created), 255)},
      {"contact-notifications", inPieces(0, notifications, 255)},
      {"whole", inPieces(0, stream, 255)},
      {"small-pieces", inPieces(0, stream, 3)},
      {"other-echo", inPieces(12, stream, 16)},
      {"profile", inPieces(3, profileReply, 255)},
      {"certificate", inPieces(11, certificateReply, 255)},
      {"logout", inPieces(1, logoutReply, 255)},
      {"stun-location", inPieces(24, frame({1, 0, 24}, location), 255)},
      {"stun-location-no-address", inPieces(24, frame({1, 0, 24}, noAddress), 255)},
  };
}

}  // namespace fuzz_support

// SendCall's steps around the reads on the system's replies, which the harness takes itself as it feeds ReadFrame:
// QZSystem's friend.
class SessionStreamFeed {
 public:
  static void awaitReply(QZSystem& system, uint8_t code) {
    std::lock_guard<std::mutex> guard(system.replyLock);
    system.replies.await(code);
  }
  static std::unique_ptr<ZenMessage> takeReply(QZSystem& system) {
    std::lock_guard<std::mutex> guard(system.replyLock);
    return system.replies.takeAnswer();
  }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t code = data[0];
  testing_support::FakeSessionInput input;
  for (size_t offset = 1; offset < size;) {
    const size_t length = std::min<size_t>(data[offset], size - offset - 1);
    input.add(std::string(reinterpret_cast<const char*>(data + offset + 1), length));
    offset += 1 + length;
  }
  QZSystem& system = session();
  resetSessions(system);
  try {
    while (!input.empty()) {
      SessionStreamFeed::awaitReply(system, code);
      if (system.ReadFrame(input, 0, 0) == 1) {
        if (auto reply = SessionStreamFeed::takeReply(system)) readReply(std::move(reply), code);
      }
      system.DispatchNotifications();
    }
  } catch (const ZenSocketException&) {
    // The stream ended inside a frame, or announced one beyond the limit: the connection would be closed.
  }
  system.DispatchNotifications();
  system.Stop();  // drops what is left queued
  return 0;
}
