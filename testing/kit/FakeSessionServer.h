#pragma once

#include "FakeStunEndpoint.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "ZenCollection.h"
#include "ZenSSLContext.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ZenSocket;
class ZenSSLServerSocket;

namespace testing_support {

class FakeSessionWorld;

// A call the double received.
struct FakeCall {
  uint8_t code = 0;
  // The argument list; null when the frame's root was malformed.
  std::shared_ptr<ZenCollection> arguments;
  // On the monotonic clock in force when it arrived.
  std::chrono::nanoseconds time{0};
  // With several accounts: the login its connection is bound to; empty before a login and with one account.
  std::string account;
};

// What a handler answers to a call.
struct FakeReply {
  bool send = true;  // false: no reply at all
  uint8_t status = 0;
  std::optional<uint8_t> echo;           // another code than the call's: the wrong-echo fault
  std::shared_ptr<ZenCollection> items;  // null: an empty list
  std::chrono::milliseconds delay{0};    // real time, before the reply is written
  std::vector<std::string> pushesAfter;  // frames (or any bytes) written after the reply
  // With several accounts: frames written after the reply to the newest connection bound to each login.
  std::vector<std::pair<std::string, std::string>> routedAfter;

  static FakeReply none() {
    FakeReply reply;
    reply.send = false;
    return reply;
  }
  static FakeReply ok(std::shared_ptr<ZenCollection> list = nullptr) {
    FakeReply reply;
    reply.items = std::move(list);
    return reply;
  }
  static FakeReply refused(uint8_t status, std::shared_ptr<ZenCollection> list = nullptr) {
    FakeReply reply;
    reply.status = status;
    reply.items = std::move(list);
    return reply;
  }
};

// A list holding the values in order, for handlers and pushes: makeList(ZenInt4(1), ZenBool(1)).
template <class... Values>
std::shared_ptr<ZenList> makeList(Values... values) {
  auto list = std::make_shared<ZenList>(static_cast<uint16_t>(sizeof...(Values)));
  uint32_t index = 0;
  (list->set(index++, std::make_unique<Values>(std::move(values))), ...);
  return list;
}

// The account the default handlers serve, and their answers.
struct FakeAccount {
  std::string login = "alice";
  std::string password = "secret";
  int32_t userId = 42;
  int32_t callRight = 1;
  bool stun = true;
  bool refuseVersion4 = false;  // call 0 with version 4 gets status 4 (ZENREPLY_BADVERSION)
  int32_t maxVideos = 4;
  // Profile items 0 to 6 but the date: last name, first name, (date), function, e-mail, phone, description.
  std::vector<std::string> profile = {
      "Martin", "Alice", "", "Engineer", "alice@example.test", "+33 1 23 45 67 89", "lang=fr;twilio=true"};
  uint8_t birthDay = 14;
  uint8_t birthMonth = 7;
  uint16_t birthYear = 1990;
};

// A contact the double knows: listed in folders by id, inserted into a folder by login. Addresses are
// literals ("" for none); each address travels as its first IPv4 and its first IPv6 address.
struct FakeContact {
  int32_t id = 0;
  std::string login;
  int32_t status = 0;
  int32_t networkType = 0;
  std::string firstIPv4;
  std::string firstIPv6;
  std::string secondIPv4;
  std::string secondIPv6;
  // The profile columns, in their order: last name, first name, (date), e-mail, phone, function, description.
  std::string lastName;
  std::string firstName;
  uint8_t birthDay = 1;
  uint8_t birthMonth = 1;
  uint16_t birthYear = 1980;
  std::string email;
  std::string phone;
  std::string function;
  std::string description;
};

// A contact folder of the account and the ids of the contacts it lists.
struct FakeFolder {
  int32_t id = 0;
  std::string name;
  std::vector<int32_t> members;
};

// The account's folders and the contacts the double knows, with the forms of its answers.
struct FakeContactBook {
  std::vector<FakeFolder> folders;
  std::vector<FakeContact> contacts;
  uint16_t contactColumns = 15;       // get-contacts answers in the form of 2, 6, 8, 13 or 15 columns
  uint16_t insertItems = 7;           // insert-contact answers with 5, 6 or 7 items
  bool refuseThirdParameter = false;  // get-contacts with 3 parameters gets status 7 (ZENREPLY_BADNUMARG)
  int32_t nextFolderId = 1000;        // the id create-contact-directory gives
};

// A service of a session as get-session-services lists it. Addresses are literals ("" for none).
struct FakeService {
  std::string name;
  std::string publicIPv4;
  std::string publicIPv6;
  std::string privateIPv4;
  std::string privateIPv6;
  int64_t publicPort = 0;  // sent in 32 bits: values above 65535 keep their bits
  int64_t privatePort = 0;
  int32_t number = 0;
  std::string ownerLogin;
};

// A user of a session as get-sesion-users lists it.
struct FakeSessionUser {
  int32_t id = 0;
  std::string login;
  bool present = false;
};

// A session as get-sessions lists it.
struct FakeListedSession {
  int32_t id = 0;
  std::string name;
  bool relay = false;
  bool video = true;
};

// What the double answers about any session: where join-session places it, its codec settings, its services
// and its users, with the forms of those answers.
struct FakeSessions {
  uint16_t joinItems = 7;  // 5 or 6: whole addresses; 7: the IPv4 and IPv6 items of each address apart
  std::string publicIPv4 = "203.0.113.5";
  std::string publicIPv6 = "2001:db8:5::1";
  std::string privateIPv4 = "10.1.0.5";
  std::string privateIPv6 = "fd00:5::1";
  int64_t publicPort = 14516;
  int64_t privatePort = 14516;
  int32_t networkType = 1;
  std::string audioCodec = "speex";
  int32_t sampleRate = 16000;
  int32_t bitsPerSample = 16;
  int32_t audioBitRate = 24;
  std::string videoCodec = "h264";
  int32_t width = 320;
  int32_t height = 240;
  int32_t frameRate = 15;
  int32_t videoBitRate = 256;
  int32_t keyFrameInterval = 30;
  uint16_t serviceItems = 7;  // each get-session-services row: 7 items, or 9 with IPv4 and IPv6 apart
  std::vector<FakeService> services = {
      {"MCU", "203.0.113.9", "2001:db8:9::1", "10.1.0.9", "fd00:9::1", 14516, 14516, 1, "alice"},
      {"Zuvivaz Udiva", "203.0.113.10", "2001:db8:10::1", "10.1.0.10", "fd00:10::1", 14518, 14518, 2, "alice"}};
  uint16_t userColumns = 3;  // get-sesion-users: ids and logins, and the present flags with 3
  std::vector<FakeSessionUser> users;
  uint16_t sessionColumns = 4;  // get-sessions: ids and names, and the relay and video flags with 4
  std::vector<FakeListedSession> listed;
  int32_t nextSessionId = 500;  // the id create-session gives, counting up
  // Scripted pushes. After create-session, an entering-session of the first invited user (with a network list
  // of 6 items from its contact when the book knows it), written just before the double's next reply, so that
  // the creator holds its session before the notification reaches it. After close-session and exit-session, a
  // session-closed of the session.
  bool enterAfterCreate = true;
  bool closeAfterClose = true;
  bool closeAfterExit = true;
};

// A session server on loopback for the session-server client's tests: TLS (1.2 or 1.3) on an ephemeral port
// of 127.0.0.1 and, where the host has it, the same port of ::1, with a leaf of its own test CA for
// localhost, 127.0.0.1 and ::1. Each connection is served by a
// thread of its own; connections that close before their handshake (connectivity probes) are skipped.
//
// Calls are answered in order by the handler registered for their code (none: no reply) and logged. Default
// handlers serve the account: 0 "connect" (login, password and the list's length checked), 1 "disconnect",
// 3 "get-profile" (9 items), 28 "get-user-profile" (8 items), 11 "sign-cert-request" (signed by the CA),
// 12 "get-max-videos", 24 "get-stun-location" (naming the double's own STUN endpoint on 127.0.0.1),
// 25 "get-network-type" and 35 "change-status"; and over the contact book: 13
// "get-contact-directories", 14 "create-contact-directory", 15 "delete-contact-directory", 17 "get-contacts"
// (every column form) and 18 "insert-contact" (unknown folders, logins and arguments get status 17); and over
// the sessions: 2 "get-codec-list", 7 "join-session", 8 "exit-session", 9 "get-session-services" and 23
// "get-sesion-users", for any session id, 6 "get-sessions", 20 "create-session" and 21 "close-session", with
// the scripted pushes of FakeSessions. Pushes
// (notifications, replies, raw bytes) go to the newest connection at any time between frames.
class FakeSessionServer {
 public:
  using Handler = std::function<FakeReply(const FakeCall&)>;

  // protocolKind: ZEN_PROTOCOL_TLS (up to 1.3) or ZEN_PROTOCOL_TLSV1_2.
  explicit FakeSessionServer(int protocolKind = ZEN_PROTOCOL_TLS);
  ~FakeSessionServer();
  FakeSessionServer(const FakeSessionServer&) = delete;
  FakeSessionServer& operator=(const FakeSessionServer&) = delete;

  uint16_t port() const { return listeningPort; }
  // The STUN endpoint that call 24 names.
  FakeStunEndpoint& stun() { return stunEndpoint; }
  // The CA that signed the server's certificate, as a PEM file.
  std::string caFile() const { return caFiles.certificate.string(); }
  const TestCredential& ca() const;
  // A client context of the kind that trusts the double's CA; the caller owns its reference.
  ZenSSLContext* makeClientContext(int protocolKind = ZEN_PROTOCOL_TLS) const;

  void setHandler(uint8_t code, Handler handler);
  void setAccount(const FakeAccount& served);
  FakeAccount account() const;
  void setContactBook(const FakeContactBook& book);
  FakeContactBook contactBook() const;
  // Several accounts calling each other: a connection is bound to the account that logged in on it, whose
  // password, rights and profile the calls of that connection meet. Each account has a contact book of its own,
  // one folder listing every other account (with the e-mail address of its profile), in place of setContactBook's.
  // A session an account creates is routed: each invited account is told that it was created, an invited
  // account's join tells the creator that it entered, and an exit or a close tells every other member that the
  // session closed (the caller still gets its own close as FakeSessions says), as does the end of a member's last
  // connection; its users are its members, present from their join to their exit. The first account is also
  // account(). Not called: one account, as setAccount.
  void setAccounts(const std::vector<FakeAccount>& accounts);
  // The members of a session an account created, creator first, with their present flags; none for another.
  std::optional<std::vector<FakeSessionUser>> routedUsers(int32_t sessionId) const;
  void setSessions(const FakeSessions& sessions);
  FakeSessions sessions() const;
  // Whether the double also listens on ::1.
  bool listensOnIPv6() const { return ipv6Listener != nullptr; }
  // Reads calls, logs them and answers none.
  void setSilent(bool silent);

  // The calls received so far, in order.
  std::vector<FakeCall> calls() const;
  // Waits until at least count calls of the code (any code when code is empty) have arrived; returns the
  // count-th of them.
  std::optional<FakeCall> waitForCall(std::optional<uint8_t> code, size_t count = 1,
                                      std::chrono::milliseconds timeout = testing_support::patience()) const;

  // Connections that completed their handshake, and waiting for the count-th one.
  size_t connectionCount() const;
  // Connections still open on the double's side.
  size_t openConnectionCount() const;
  bool waitForConnections(size_t count, std::chrono::milliseconds timeout = testing_support::patience()) const;

  // Writes on the newest connection; false when there is none open.
  bool pushNotification(uint8_t code, const ZenCollection& list);
  bool pushReply(uint8_t status, uint8_t echo, const ZenCollection& list);
  bool pushRaw(const std::string& bytes);
  // Each piece as a TLS record of its own, with the pause (real time) between them.
  bool pushInPieces(const std::vector<std::string>& pieces, std::chrono::milliseconds pause);
  // Closes the newest connection: with the TLS close notification, or abruptly (the TCP connection reset).
  void closeConnection(bool abrupt = false);
  // Tells the newest connection of a session that another user created and that invites its client, as the
  // server's session-created notification does: the session's id, its name (the creator's login) and its relay
  // and video flags.
  bool announceSession(const FakeListedSession& session);
  // Ends as a killed server would: no connection is accepted any more, the listening sockets are closed and every
  // connection ends without a TLS close notification. The calls received stay readable.
  void kill();

  // Frames as the server writes them: length, kind, code bytes, root.
  static std::string replyFrame(uint8_t status, uint8_t echo, const ZenCollection& list);
  static std::string notificationFrame(uint8_t code, const ZenCollection& list);
  static std::string frame(const std::vector<uint8_t>& head, const ZenCollection& list);

 private:
  struct Connection;

  void installDefaultHandlers();
  // The account the call's connection is bound to, else the one of setAccount.
  FakeAccount accountFor(const FakeCall& call) const;
  // The contact book of the call's account, else the one of setContactBook; under the lock.
  FakeContactBook& bookFor(const FakeCall& call);
  FakeReply connectReply(const FakeCall& call) const;
  FakeReply profileReply(const FakeAccount& account, bool withId) const;
  FakeReply signReply(const FakeCall& call) const;
  FakeReply directoriesReply(const FakeCall& call);
  FakeReply createDirectoryReply(const FakeCall& call);
  FakeReply deleteDirectoryReply(const FakeCall& call);
  FakeReply contactsReply(const FakeCall& call);
  FakeReply insertContactReply(const FakeCall& call);
  FakeReply codecsReply() const;
  FakeReply joinReply(const FakeCall& call);
  // Where join-session places any session, in the form FakeSessions asks for.
  static FakeReply joinPlace(const FakeSessions& answer);
  FakeReply servicesReply() const;
  FakeReply usersReply(const FakeCall& call) const;
  FakeReply sessionsReply() const;
  FakeReply createSessionReply(const FakeCall& call);
  // An empty reply followed by a session-closed of the call's session when the flag is set; the other members of a
  // routed session are told too.
  FakeReply closingReply(const FakeCall& call, bool closes);
  void acceptLoop();
  void acceptFrom(ZenSSLServerSocket& from);
  void serve(const std::shared_ptr<Connection>& connection);
  // A connection that ended, its account having no other: the member left its sessions, and the other members
  // are told they closed, as a real server sees a client that crashed or lost its network.
  void leaveOnDrop(const Connection& connection);
  // Reads one call frame; nothing when the connection ended.
  std::optional<std::string> readFrame(Connection& connection);
  void answer(Connection& connection, const FakeCall& call);
  // With several accounts, a login accepted on the connection binds it to that account.
  void bindAccount(Connection& connection, const FakeCall& call);
  std::shared_ptr<Connection> newest() const;
  // The newest open connection bound to the login.
  std::shared_ptr<Connection> newestOf(const std::string& login) const;
  static bool write(Connection& connection, const std::string& bytes);

  FakeStunEndpoint stunEndpoint;
  TemporaryDirectory folder;
  TestCredentialFiles caFiles;
  TestCredentialFiles serverFiles;
  ZenSSLContext* serverContext = nullptr;
  std::unique_ptr<ZenSSLServerSocket> listener;
  std::unique_ptr<ZenSSLServerSocket> ipv6Listener;
  uint16_t listeningPort = 0;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::map<uint8_t, Handler> handlers;
  FakeAccount served;
  FakeContactBook book;
  std::unique_ptr<FakeSessionWorld> world;
  FakeSessions plan;
  bool silent = false;
  std::vector<FakeCall> received;
  std::vector<std::string> deferredPushes;  // written before the next reply
  std::vector<std::shared_ptr<Connection>> connections;
  size_t handshakes = 0;

  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> servers;
};

}  // namespace testing_support
