/*
 * Plays the server side of a framed TLS protocol on loopback, so that tests can script its answers
 * and inspect what a client sent. One thread accepts connections and starts a thread for each,
 * which reads a frame, records the call, runs the handler registered for its code and writes the
 * reply with its notifications. Handlers draw on configurable plans, or on a world of several
 * accounts when one is set. The server's lock guards that shared state, and each connection's io
 * mutex guards its socket. Where both are held, lock comes first, and frames are written with lock
 * released.
 */
#include "FakeSessionServer.h"

#include "FakeSessionWorld.h"

#include "ClockSource.h"
#include "ZenFrameWriter.h"
#include "ZenMessage.h"
#include "ZenSSLServerSocket.h"
#include "ZenSocket.h"

#include "ZenBool.h"
#include "ZenDate.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenRaw.h"
#include "ZenString.h"

#include <boost/endian/conversion.hpp>

#include <openssl/x509.h>

#include <algorithm>

#include <netinet/in.h>
#include <unistd.h>

#include <sys/socket.h>

namespace testing_support {

namespace {

// One CA and one server leaf for the whole test program: making RSA keys is slow.
const TestCredential& sharedCa() {
  // A function-local static is built once, on first use, even when several threads ask together,
  // so later servers in the same process reuse the key.
  static const TestCredential credential = TestPki::makeCa("Fake Session Server Root");
  return credential;
}

const TestCredential& sharedLeaf() {
  // Calling sharedCa here makes the CA first if needed. The three names let a client check the
  // certificate whether it connects by host name, by IPv4 or by IPv6 loopback.
  static const TestCredential credential =
      TestPki::makeLeaf(sharedCa(), "localhost", {"localhost", "127.0.0.1", "::1"});
  return credential;
}

// A call frame larger than this is refused: the double reads what a client may send, nothing more.
constexpr uint32_t kMaxCallLength = ZenMessage::kMaxLength;

// A TLS listening socket that takes over a listening descriptor made elsewhere: the ::1 one.
class AdoptingListener : public ZenSSLServerSocket {
 public:
  // The base constructor makes a listening socket of its own, which is closed at once and replaced
  // by the given one. From then on the descriptor belongs to this object, and the caller must not
  // close it.
  AdoptingListener(ZenSSLContext* context, int listening) : ZenSSLServerSocket(0, context) {
    ::close(descriptor);
    descriptor = listening;
    ipv6 = true;
  }
};

// A descriptor listening on [::1]:port only; -1 when the host has no ::1 or the port is taken there.
int listenOnIPv6Loopback(uint16_t port) {
  const int listening = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (listening < 0) return -1;
  // Without IPV6_V6ONLY an IPv6 socket may also claim the IPv4 side of the port, which the
  // server's first listener already holds.
  const int on = 1;
  ::setsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  // Bind is tried before listen, and a failure of either closes the socket, so a result of -1
  // leaks no descriptor.
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listening, 16) != 0) {
    ::close(listening);
    return -1;
  }
  return listening;
}

// The first IPv4 address of a literal, under type code 0; the no-address value for "".
ZenInet ipv4Of(const std::string& literal) {
  return ZenInet(literal.empty() ? ZEN_NO_IPV4 : ZenInet(literal).getIPv4());
}

// The first IPv6 address of a literal, under type code 11; the no-address value for "".
ZenInet6 ipv6Of(const std::string& literal) {
  return ZenInet6(ZenInet(literal.empty() ? ZEN_NO_IPV6 : ZenInet(literal).getIPv6()));
}

// A column of the get-contacts table: one item per contact, made by the function.
template <class Make>
std::unique_ptr<ZenList> column(const std::vector<const FakeContact*>& rows, Make make) {
  // Item n of every column comes from rows[n], which keeps the columns of one table parallel. The
  // list's size is a 16-bit count, so there must be no more than 65535 rows.
  auto list = std::make_unique<ZenList>(static_cast<uint16_t>(rows.size()));
  for (uint32_t index = 0; index < rows.size(); ++index) list->set(index, make(*rows[index]));
  return list;
}

// A list holding the values in order, to nest in another list.
template <class... Values>
std::unique_ptr<ZenList> nestedList(Values... values) {
  auto list = std::make_unique<ZenList>(static_cast<uint16_t>(sizeof...(Values)));
  // The fold over the comma operator runs from left to right, so the first argument lands at index
  // 0, the second at index 1 and so on.
  uint32_t index = 0;
  (list->set(index++, std::make_unique<Values>(std::move(values))), ...);
  return list;
}

// A 32-bit item of a wider value: its low 32 bits.
ZenInt4 low32(int64_t value) { return ZenInt4(static_cast<int32_t>(static_cast<uint32_t>(value))); }

// A null list gives null, so handlers can call this on arguments that could not be parsed. The
// pointer refers into the list and must not outlive it.
const ZenString* textAt(const std::shared_ptr<ZenCollection>& list, uint32_t index) {
  return list ? list->getAs<ZenString>(index) : nullptr;
}

}  // namespace

// Shared between its own thread and any thread that pushes to it. The entries stay in connections
// after the client has gone, marked by open being false, so a pointer taken earlier still refers
// to a live object.
struct FakeSessionServer::Connection {
  std::unique_ptr<ZenSocket> socket;
  std::mutex io;  // serialises the TLS reads, writes and close
  bool open = true;
  // Once set, write refuses further frames and the newest-connection searches pass this entry
  // over, even though open stays true until readFrame has closed the socket.
  bool closeRequested = false;  // an orderly close, done by the connection's own thread
  std::string login;            // the account that logged in on it, under the server's lock
};

// The certificate files are written while the members are initialised, so folder has to be
// constructed before caFiles and serverFiles. The acceptor thread starts last because it uses the
// listeners, and its connection threads use the handlers.
FakeSessionServer::FakeSessionServer(int protocolKind)
    : caFiles(sharedCa().writeTo(folder.path(), "ca")), serverFiles(sharedLeaf().writeTo(folder.path(), "server")) {
  serverContext = ZenSSLContext::create();
  serverContext->setProtocol(protocolKind);
  serverContext->setCiphers(ZEN_CIPHER_DEFAULT);
  serverContext->useCertificateFiles(serverFiles.certificate.string(), serverFiles.key.string());
  listener = std::make_unique<ZenSSLServerSocket>(0, serverContext);
  ZenInet bound;
  // The listener was created with port 0, so the system picks a free port and the real number has
  // to be read back.
  ZenSocketBase::readLocalAddress(listener->getDescriptor(), bound, listeningPort);
  // The IPv6 listener takes the same port number, so a client that resolves localhost to either
  // family finds the server. When that fails, the server carries on with IPv4 alone.
  const int ipv6Descriptor = listenOnIPv6Loopback(listeningPort);
  if (ipv6Descriptor >= 0) ipv6Listener = std::make_unique<AdoptingListener>(serverContext, ipv6Descriptor);
  installDefaultHandlers();
  acceptor = std::thread([this] { acceptLoop(); });
}

// The order matters: kill ends the threads, then the sockets are closed with nobody waiting on
// them, then the listeners go, and last the context they were built with. After an earlier kill,
// the joinable checks skip threads that have already been joined.
FakeSessionServer::~FakeSessionServer() {
  kill();
  for (const auto& connection : connections) connection->socket->close();
  listener.reset();
  ipv6Listener.reset();
  serverContext->release();
}

void FakeSessionServer::kill() {
  // Both the accept loop and the connection loops test this flag between bounded waits, so they
  // end even when no client does anything.
  stopping = true;
  if (acceptor.joinable()) acceptor.join();
  listener->close();
  if (ipv6Listener) ipv6Listener->close();
  // The acceptor has ended: nothing adds connections or their threads any more. A connection whose thread has
  // already left on the stop is still open towards the client.
  for (const auto& connection : connections) {
    std::lock_guard<std::mutex> guard(connection->io);
    // Shutting down wakes a thread blocked on the socket and tells the client the connection is
    // over, but leaves the descriptor allocated until the destructor closes it.
    if (connection->socket->getDescriptor() >= 0) ::shutdown(connection->socket->getDescriptor(), SHUT_RDWR);
  }
  // No mutex is held while joining, because a connection thread may still need lock and its io
  // mutex on the way out.
  for (auto& server : servers) {
    if (server.joinable()) server.join();
  }
}

const TestCredential& FakeSessionServer::ca() const { return sharedCa(); }

// Gives the client a context that accepts certificates issued by the test CA. The server keeps no
// pointer to it, so releasing it is left to the caller.
ZenSSLContext* FakeSessionServer::makeClientContext(int protocolKind) const {
  ZenSSLContext* context = ZenSSLContext::create();
  context->setProtocol(protocolKind);
  context->setCiphers(ZEN_CIPHER_DEFAULT);
  context->loadCAFile(caFile());
  return context;
}

// Replaces the default or an earlier handler for the code. A call already being answered goes on
// with the copy it took. Handlers run without the lock, so they may call the server's locking
// methods.
void FakeSessionServer::setHandler(uint8_t code, Handler handler) {
  std::lock_guard<std::mutex> guard(lock);
  handlers[code] = std::move(handler);
}

void FakeSessionServer::setAccount(const FakeAccount& account) {
  std::lock_guard<std::mutex> guard(lock);
  served = account;
}

FakeAccount FakeSessionServer::account() const {
  std::lock_guard<std::mutex> guard(lock);
  return served;
}

// Switches the server to several accounts with contact books and sessions of their own, discarding
// the state of any earlier world. The first account also becomes the one served where no world
// account fits; an empty list leaves the served account as it was.
void FakeSessionServer::setAccounts(const std::vector<FakeAccount>& accounts) {
  std::lock_guard<std::mutex> guard(lock);
  world = std::make_unique<FakeSessionWorld>(accounts);
  if (!accounts.empty()) served = accounts.front();
}

// Empty when no world has been set; otherwise the answer is whatever the world holds for that
// session.
std::optional<std::vector<FakeSessionUser>> FakeSessionServer::routedUsers(int32_t sessionId) const {
  std::lock_guard<std::mutex> guard(lock);
  return world ? world->usersOf(sessionId) : std::nullopt;
}

// Prefers the world's account bound to the connection that made the call, and falls back to the
// single served account. It takes the lock itself, so it must not be called with the lock held.
// The copy stays valid if the accounts are replaced meanwhile.
FakeAccount FakeSessionServer::accountFor(const FakeCall& call) const {
  std::lock_guard<std::mutex> guard(lock);
  const FakeAccount* bound = world ? world->accountOf(call.account) : nullptr;
  return bound ? *bound : served;
}

// The caller must hold the lock, both for the lookup and for as long as it uses the returned
// reference. A call with no account in the world works on the server's own book.
FakeContactBook& FakeSessionServer::bookFor(const FakeCall& call) {
  return world && world->accountOf(call.account) ? world->bookOf(call.account) : book;
}

// Fills the table without locking, which is sound only because the constructor calls it before any
// other thread exists. Codes left out get no reply at all: answer returns when it finds no entry.
void FakeSessionServer::installDefaultHandlers() {
  handlers[0] = [this](const FakeCall& call) { return connectReply(call); };
  handlers[1] = [](const FakeCall&) { return FakeReply::ok(); };
  handlers[3] = [this](const FakeCall& call) { return profileReply(accountFor(call), true); };
  // Looks a profile up by user id rather than by the caller. An id the world doesn't know, or any
  // id when there is no world, yields the served account's profile in the form without the user
  // id.
  handlers[28] = [this](const FakeCall& call) {
    const auto* id = call.arguments ? call.arguments->getAs<ZenInt4>(0) : nullptr;
    if (!id) return FakeReply::refused(6);
    FakeAccount owner = account();
    {
      std::lock_guard<std::mutex> guard(lock);
      const FakeAccount* known = world ? world->accountWithId(id->getValue()) : nullptr;
      if (known) owner = *known;
    }
    return profileReply(owner, false);
  };
  handlers[11] = [this](const FakeCall& call) { return signReply(call); };
  handlers[12] = [this](const FakeCall& call) { return FakeReply::ok(makeList(ZenInt4(accountFor(call).maxVideos))); };
  handlers[24] = [this](const FakeCall&) {
    return FakeReply::ok(makeList(ZenInet(0x7F000001u), ZenInt4(stunEndpoint.port())));
  };
  handlers[25] = [](const FakeCall&) { return FakeReply::ok(); };
  handlers[35] = [](const FakeCall&) { return FakeReply::ok(); };
  handlers[13] = [this](const FakeCall& call) { return directoriesReply(call); };
  handlers[14] = [this](const FakeCall& call) { return createDirectoryReply(call); };
  handlers[15] = [this](const FakeCall& call) { return deleteDirectoryReply(call); };
  handlers[17] = [this](const FakeCall& call) { return contactsReply(call); };
  handlers[18] = [this](const FakeCall& call) { return insertContactReply(call); };
  handlers[2] = [this](const FakeCall&) { return codecsReply(); };
  handlers[7] = [this](const FakeCall& call) { return joinReply(call); };
  // The flag is read when the call arrives, not when the handler is installed, so a later
  // setSessions takes effect. The copy also releases the lock before closingReply takes it.
  handlers[8] = [this](const FakeCall& call) { return closingReply(call, sessions().closeAfterExit); };
  handlers[9] = [this](const FakeCall&) { return servicesReply(); };
  handlers[23] = [this](const FakeCall& call) { return usersReply(call); };
  handlers[6] = [this](const FakeCall&) { return sessionsReply(); };
  handlers[20] = [this](const FakeCall& call) { return createSessionReply(call); };
  handlers[21] = [this](const FakeCall& call) { return closingReply(call, sessions().closeAfterClose); };
}

// Replaces the whole plan, including nextSessionId, which createSessionReply advances. Setting a
// plan in mid-test therefore also restarts the numbering from the given value.
void FakeSessionServer::setSessions(const FakeSessions& sessions) {
  std::lock_guard<std::mutex> guard(lock);
  plan = sessions;
}

// Handing out a copy lets a reply be built from one consistent plan without holding the lock.
FakeSessions FakeSessionServer::sessions() const {
  std::lock_guard<std::mutex> guard(lock);
  return plan;
}

// Answers with two nested lists, audio first with four items and video second with six. The order
// of the values inside each list is part of the wire form.
FakeReply FakeSessionServer::codecsReply() const {
  const FakeSessions answer = sessions();
  auto list = std::make_shared<ZenList>(2);
  list->set(0, nestedList(ZenString(answer.audioCodec), ZenInt4(answer.sampleRate), ZenInt4(answer.bitsPerSample),
                          ZenInt4(answer.audioBitRate)));
  list->set(1, nestedList(ZenString(answer.videoCodec), ZenInt4(answer.width), ZenInt4(answer.height),
                          ZenInt4(answer.frameRate), ZenInt4(answer.videoBitRate), ZenInt4(answer.keyFrameInterval)));
  return FakeReply::ok(list);
}

// The world records the join before the reply is built, but the frames it returns for other
// members travel in routedAfter and go out only after the caller has its own answer. Without a
// readable id, the reply is still sent and nobody is told.
FakeReply FakeSessionServer::joinReply(const FakeCall& call) {
  const FakeSessions answer = sessions();
  const auto* id = call.arguments ? call.arguments->getAs<ZenInt4>(0) : nullptr;
  std::vector<std::pair<std::string, std::string>> routed;
  if (id) {
    std::lock_guard<std::mutex> guard(lock);
    if (world) routed = world->join(call.account, id->getValue());
  }
  FakeReply reply = joinPlace(answer);
  reply.routedAfter = std::move(routed);
  return reply;
}

// Builds the address reply in one of three lengths, to stand for different server generations.
// Seven or more gives both address families, six gives IPv4 only with a closing 0, and anything
// less gives the same IPv4 items without it: two addresses, two ports and the network type.
FakeReply FakeSessionServer::joinPlace(const FakeSessions& answer) {
  if (answer.joinItems >= 7) {
    return FakeReply::ok(makeList(ipv4Of(answer.publicIPv4), ipv6Of(answer.publicIPv6), ipv4Of(answer.privateIPv4),
                                  ipv6Of(answer.privateIPv6), low32(answer.publicPort), low32(answer.privatePort),
                                  ZenInt4(answer.networkType)));
  }
  if (answer.joinItems == 6) {
    return FakeReply::ok(makeList(ipv4Of(answer.publicIPv4), ipv4Of(answer.privateIPv4), low32(answer.publicPort),
                                  low32(answer.privatePort), ZenInt4(answer.networkType), ZenInt4(0)));
  }
  return FakeReply::ok(makeList(ipv4Of(answer.publicIPv4), ipv4Of(answer.privateIPv4), low32(answer.publicPort),
                                low32(answer.privatePort), ZenInt4(answer.networkType)));
}

FakeReply FakeSessionServer::servicesReply() const {
  const FakeSessions answer = sessions();
  auto list = std::make_shared<ZenList>(static_cast<uint16_t>(answer.services.size()));
  for (uint32_t index = 0; index < answer.services.size(); ++index) {
    const FakeService& service = answer.services[index];
    // From nine items up, each service carries IPv6 addresses beside the IPv4 ones. Any lower
    // setting gives the seven-item form, so a value of 8 is also sent as 7.
    if (answer.serviceItems >= 9) {
      list->set(index, nestedList(ZenString(service.name), ipv4Of(service.publicIPv4), ipv6Of(service.publicIPv6),
                                  ipv4Of(service.privateIPv4), ipv6Of(service.privateIPv6), low32(service.publicPort),
                                  low32(service.privatePort), ZenInt4(service.number), ZenString(service.ownerLogin)));
    } else {
      list->set(index, nestedList(ZenString(service.name), ipv4Of(service.publicIPv4), ipv4Of(service.privateIPv4),
                                  low32(service.publicPort), low32(service.privatePort), ZenInt4(service.number),
                                  ZenString(service.ownerLogin)));
    }
  }
  return FakeReply::ok(list);
}

// Starts from the planned users and replaces them with the world's when the world knows the
// session. An unknown session or an unreadable id keeps the planned ones.
FakeReply FakeSessionServer::usersReply(const FakeCall& call) const {
  const FakeSessions answer = sessions();
  std::vector<FakeSessionUser> users = answer.users;
  const auto* id = call.arguments ? call.arguments->getAs<ZenInt4>(0) : nullptr;
  if (id) {
    std::lock_guard<std::mutex> guard(lock);
    if (world) users = world->usersOf(id->getValue()).value_or(users);
  }
  // Array sizes are 16-bit, so a plan must stay within 65535 entries. The same limit holds for the
  // session and folder lists.
  const auto count = static_cast<uint16_t>(users.size());
  auto ids = std::make_unique<ZenArray>(count, ZEN_TYPE_INT4);
  auto logins = std::make_unique<ZenArray>(count, ZEN_TYPE_STRING);
  auto present = std::make_unique<ZenArray>(count, ZEN_TYPE_BOOL);
  for (uint16_t index = 0; index < count; ++index) {
    ids->set(index, std::make_unique<ZenInt4>(users[index].id));
    logins->set(index, std::make_unique<ZenString>(users[index].login));
    present->set(index, std::make_unique<ZenBool>(users[index].present ? 1 : 0));
  }
  // The presence array is always built but attached only in the three-column form; any setting
  // below 3 gives ids and logins alone.
  auto list = std::make_shared<ZenList>(answer.userColumns >= 3 ? 3 : 2);
  list->set(0, std::move(ids));
  list->set(1, std::move(logins));
  if (answer.userColumns >= 3) list->set(2, std::move(present));
  return FakeReply::ok(list);
}

FakeReply FakeSessionServer::sessionsReply() const {
  const FakeSessions answer = sessions();
  const auto count = static_cast<uint16_t>(answer.listed.size());
  auto ids = std::make_unique<ZenArray>(count, ZEN_TYPE_INT4);
  auto names = std::make_unique<ZenArray>(count, ZEN_TYPE_STRING);
  auto relays = std::make_unique<ZenArray>(count, ZEN_TYPE_BOOL);
  auto videos = std::make_unique<ZenArray>(count, ZEN_TYPE_BOOL);
  for (uint16_t index = 0; index < count; ++index) {
    const FakeListedSession& session = answer.listed[index];
    ids->set(index, std::make_unique<ZenInt4>(session.id));
    names->set(index, std::make_unique<ZenString>(session.name));
    relays->set(index, std::make_unique<ZenBool>(session.relay ? 1 : 0));
    videos->set(index, std::make_unique<ZenBool>(session.video ? 1 : 0));
  }
  // The relay and video columns come as a pair: a setting of 3 still gives two columns, 4 or more
  // gives four.
  const bool flags = answer.sessionColumns >= 4;
  auto list = std::make_shared<ZenList>(flags ? 4 : 2);
  list->set(0, std::move(ids));
  list->set(1, std::move(names));
  if (flags) {
    list->set(2, std::move(relays));
    list->set(3, std::move(videos));
  }
  return FakeReply::ok(list);
}

// Needs a name and a collection whose first item is a user id; anything else is refused with
// status 6. The lock is held from taking the session number to the end, so two creations at once
// cannot get the same id.
FakeReply FakeSessionServer::createSessionReply(const FakeCall& call) {
  const ZenString* name = textAt(call.arguments, 0);
  const auto* invited = call.arguments ? call.arguments->getAs<ZenCollection>(1) : nullptr;
  const auto* firstUser = invited ? invited->getAs<ZenInt4>(0) : nullptr;
  if (!name || !firstUser) return FakeReply::refused(6);
  std::lock_guard<std::mutex> guard(lock);
  const int32_t id = plan.nextSessionId++;
  // For a caller with an account in the world, real routing replaces the scripted entry: the world
  // produces frames for the members, and enterAfterCreate has no effect.
  if (world && world->accountOf(call.account)) {
    std::vector<int32_t> userIds;
    for (uint32_t index = 0; index < invited->getCount(); ++index) {
      // Items that aren't 32-bit integers are skipped rather than refused; only the first one was
      // checked above.
      if (const auto* user = invited->getAs<ZenInt4>(index)) userIds.push_back(user->getValue());
    }
    FakeReply reply = FakeReply::ok(makeList(ZenInt4(id), ZenString(*name)));
    reply.routedAfter = world->create(call.account, id, userIds);
    return reply;
  }
  if (plan.enterAfterCreate) {
    const int32_t userId = firstUser->getValue();
    const auto known = std::find_if(book.contacts.begin(), book.contacts.end(),
                                    [userId](const FakeContact& contact) { return contact.id == userId; });
    if (known == book.contacts.end()) {
      // For a user missing from the contact book there are no addresses to give, so the
      // notification holds just the user and session ids. It waits in deferredPushes, because
      // answer takes the queue before running a handler: this entry goes out with the next
      // answered call.
      deferredPushes.push_back(notificationFrame(0, *makeList(ZenInt4(userId), ZenInt4(id))));
    } else {
      auto entering = std::make_shared<ZenList>(3);
      entering->set(0, std::make_unique<ZenInt4>(userId));
      entering->set(1, std::make_unique<ZenInt4>(id));
      // A known contact enters with a third item: four addresses from the book, followed by the
      // ports from the session plan.
      entering->set(2, nestedList(ipv4Of(known->firstIPv4), ipv6Of(known->firstIPv6), ipv4Of(known->secondIPv4),
                                  ipv6Of(known->secondIPv6), low32(plan.publicPort), low32(plan.privatePort)));
      deferredPushes.push_back(notificationFrame(0, *entering));
    }
  }
  return FakeReply::ok(makeList(ZenInt4(id), ZenString(*name)));
}

// Serves both leaving and closing a session; the caller says whether the client is also sent
// notification 7 after the reply. A call without a readable id still succeeds, but notifies
// nobody.
FakeReply FakeSessionServer::closingReply(const FakeCall& call, bool closes) {
  FakeReply reply = FakeReply::ok();
  const auto* id = call.arguments ? call.arguments->getAs<ZenInt4>(0) : nullptr;
  if (!id) return reply;
  if (closes) reply.pushesAfter.push_back(notificationFrame(7, *makeList(ZenInt4(id->getValue()))));
  std::lock_guard<std::mutex> guard(lock);
  if (world) reply.routedAfter = world->leave(call.account, id->getValue());
  return reply;
}

void FakeSessionServer::setContactBook(const FakeContactBook& contacts) {
  std::lock_guard<std::mutex> guard(lock);
  book = contacts;
}

FakeContactBook FakeSessionServer::contactBook() const {
  std::lock_guard<std::mutex> guard(lock);
  return book;
}

// Copies the book under the lock and builds the reply from the copy, so a change made meanwhile
// cannot disturb it. The ids and names are parallel lists: item n of each describes the same
// folder.
FakeReply FakeSessionServer::directoriesReply(const FakeCall& call) {
  FakeContactBook contacts;
  {
    std::lock_guard<std::mutex> guard(lock);
    contacts = bookFor(call);
  }
  const auto count = static_cast<uint16_t>(contacts.folders.size());
  auto ids = std::make_unique<ZenList>(count);
  auto names = std::make_unique<ZenList>(count);
  for (uint16_t index = 0; index < count; ++index) {
    ids->set(index, std::make_unique<ZenInt4>(contacts.folders[index].id));
    names->set(index, std::make_unique<ZenString>(contacts.folders[index].name));
  }
  auto list = std::make_shared<ZenList>(2);
  list->set(0, std::move(ids));
  list->set(1, std::move(names));
  return FakeReply::ok(list);
}

FakeReply FakeSessionServer::createDirectoryReply(const FakeCall& call) {
  constexpr uint8_t kBadArgumentValue = 17;
  const ZenString* name = textAt(call.arguments, 0);
  if (!name || call.arguments->getCount() != 1) return FakeReply::refused(kBadArgumentValue);
  std::lock_guard<std::mutex> guard(lock);
  // The reference points into shared state, so the lock stays held until the folder is added and
  // its number used up. Numbers are not reused after a deletion, because nextFolderId only moves
  // forward here.
  FakeContactBook& held = bookFor(call);
  const int32_t id = held.nextFolderId++;
  held.folders.push_back({id, name->toUtf8(), {}});
  return FakeReply::ok(makeList(ZenInt4(id)));
}

FakeReply FakeSessionServer::deleteDirectoryReply(const FakeCall& call) {
  constexpr uint8_t kBadArgumentValue = 17;
  const auto* id = call.arguments ? call.arguments->getAs<ZenInt4>(0) : nullptr;
  std::lock_guard<std::mutex> guard(lock);
  // With no readable id the condition matches no folder, so a malformed call ends in the same
  // refusal as an unknown one.
  const auto erased =
      std::erase_if(bookFor(call).folders, [&](const FakeFolder& folder) { return id && folder.id == id->getValue(); });
  return erased ? FakeReply::ok() : FakeReply::refused(kBadArgumentValue);
}

// Arguments are checked in a fixed order that decides the status. Fewer than two, or a first one
// that isn't an id, gives 17. Three are accepted unless the book refuses the third, which gives 7,
// as do four or more. An unknown folder gives 17 again.
FakeReply FakeSessionServer::contactsReply(const FakeCall& call) {
  constexpr uint8_t kBadArgumentCount = 7;
  constexpr uint8_t kBadArgumentValue = 17;
  FakeContactBook contacts;
  {
    std::lock_guard<std::mutex> guard(lock);
    contacts = bookFor(call);
  }
  const auto* id = call.arguments ? call.arguments->getAs<ZenInt4>(0) : nullptr;
  if (!id || call.arguments->getCount() < 2) return FakeReply::refused(kBadArgumentValue);
  if (call.arguments->getCount() != 2 && (call.arguments->getCount() != 3 || contacts.refuseThirdParameter)) {
    return FakeReply::refused(kBadArgumentCount);
  }
  const auto folder = std::find_if(contacts.folders.begin(), contacts.folders.end(),
                                   [&](const FakeFolder& held) { return held.id == id->getValue(); });
  if (folder == contacts.folders.end()) return FakeReply::refused(kBadArgumentValue);
  // Rows follow the order of the folder's members, and a member id with no contact is left out.
  // The pointers refer into the local copy of the book, which lives until the reply is complete.
  std::vector<const FakeContact*> rows;
  for (const int32_t member : folder->members) {
    for (const FakeContact& contact : contacts.contacts) {
      if (contact.id == member) rows.push_back(&contact);
    }
  }
  using Contact = const FakeContact&;
  std::vector<std::unique_ptr<ZenList>> columns;
  columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInt4>(c.id); }));
  columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenString>(c.login); }));
  // The setting selects a layout, not an exact count. 2 gives id and login. 6 adds status, two
  // IPv4 addresses and network type; 8 also has two IPv6 addresses. 13 and 15 are those two
  // layouts with seven personal columns added: 6 + 7 and 8 + 7. Another value above 2, such as 7,
  // gives the six-column layout.
  const uint16_t form = contacts.contactColumns;
  if (form > 2) {
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInt4>(c.status); }));
    if (form == 8 || form == 15) {
      columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInet>(ipv4Of(c.firstIPv4)); }));
      columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInet6>(ipv6Of(c.firstIPv6)); }));
      columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInet>(ipv4Of(c.secondIPv4)); }));
      columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInet6>(ipv6Of(c.secondIPv6)); }));
    } else {
      columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInet>(ipv4Of(c.firstIPv4)); }));
      columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInet>(ipv4Of(c.secondIPv4)); }));
    }
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenInt4>(c.networkType); }));
  }
  if (form == 13 || form == 15) {
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenString>(c.lastName); }));
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenString>(c.firstName); }));
    columns.push_back(
        column(rows, [](Contact c) { return std::make_unique<ZenDate>(c.birthDay, c.birthMonth, c.birthYear); }));
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenString>(c.email); }));
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenString>(c.phone); }));
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenString>(c.function); }));
    columns.push_back(column(rows, [](Contact c) { return std::make_unique<ZenString>(c.description); }));
  }
  auto list = std::make_shared<ZenList>(static_cast<uint16_t>(columns.size()));
  for (uint32_t index = 0; index < columns.size(); ++index) list->set(index, std::move(columns[index]));
  return FakeReply::ok(list);
}

FakeReply FakeSessionServer::insertContactReply(const FakeCall& call) {
  constexpr uint8_t kBadArgumentValue = 17;
  const auto* id = call.arguments ? call.arguments->getAs<ZenInt4>(0) : nullptr;
  const ZenString* login = textAt(call.arguments, 1);
  if (!id || !login || call.arguments->getCount() != 2) return FakeReply::refused(kBadArgumentValue);
  std::lock_guard<std::mutex> guard(lock);
  // This local name hides the member book: it may refer to the caller's own book in the world. The
  // iterators below point into it, so the lock must stay held while they are used.
  FakeContactBook& book = bookFor(call);
  const auto folder = std::find_if(book.folders.begin(), book.folders.end(),
                                   [&](const FakeFolder& held) { return held.id == id->getValue(); });
  const auto contact = std::find_if(book.contacts.begin(), book.contacts.end(),
                                    [&](const FakeContact& known) { return known.login == login->toUtf8(); });
  if (folder == book.folders.end() || contact == book.contacts.end()) return FakeReply::refused(kBadArgumentValue);
  // Inserting a contact that is already in the folder changes nothing and still succeeds, so a
  // repeated call cannot create a double row in contactsReply.
  if (std::find(folder->members.begin(), folder->members.end(), contact->id) == folder->members.end()) {
    folder->members.push_back(contact->id);
  }
  // The list is sized by the setting, and the branches below must fill it exactly: seven items
  // with both address families, or five with IPv4 only, plus a 0 when six are asked for.
  auto list = std::make_shared<ZenList>(book.insertItems);
  list->set(0, std::make_unique<ZenInt4>(contact->id));
  list->set(1, std::make_unique<ZenInt4>(contact->status));
  if (book.insertItems >= 7) {
    list->set(2, std::make_unique<ZenInet>(ipv4Of(contact->firstIPv4)));
    list->set(3, std::make_unique<ZenInet6>(ipv6Of(contact->firstIPv6)));
    list->set(4, std::make_unique<ZenInet>(ipv4Of(contact->secondIPv4)));
    list->set(5, std::make_unique<ZenInet6>(ipv6Of(contact->secondIPv6)));
    list->set(6, std::make_unique<ZenInt4>(contact->networkType));
  } else {
    list->set(2, std::make_unique<ZenInet>(ipv4Of(contact->firstIPv4)));
    list->set(3, std::make_unique<ZenInet>(ipv4Of(contact->secondIPv4)));
    list->set(4, std::make_unique<ZenInt4>(contact->networkType));
    if (book.insertItems == 6) list->set(5, std::make_unique<ZenInt4>(0));
  }
  return FakeReply::ok(list);
}

// Checks run in the order version item, argument count, credentials, refused version. A client
// therefore learns that its version is refused only after giving the right login and password.
FakeReply FakeSessionServer::connectReply(const FakeCall& call) const {
  constexpr uint8_t kBadVersion = 4;
  constexpr uint8_t kBadArgumentCount = 7;
  constexpr uint8_t kBadPassword = 8;
  const ZenString* login = textAt(call.arguments, 0);
  FakeAccount expected = account();
  {
    std::lock_guard<std::mutex> guard(lock);
    // With a world, the login in the call chooses the account to compare with. A login the world
    // doesn't know is compared with the served account instead.
    const FakeAccount* named = world && login ? world->accountOf(login->toUtf8()) : nullptr;
    if (named) expected = *named;
  }
  const auto* version = call.arguments ? call.arguments->getAs<ZenInt4>(2) : nullptr;
  if (!version) return FakeReply::refused(kBadArgumentCount);
  // The version decides how many arguments are due: version 3 must come with four, version 4 with
  // five. Any other count is refused with status 7, whatever the credentials.
  const uint16_t wanted = version->getValue() > 3 ? 5 : 4;
  if (call.arguments->getCount() != wanted) return FakeReply::refused(kBadArgumentCount);
  const ZenString* password = textAt(call.arguments, 1);
  if (!login || !password || login->toUtf8() != expected.login || password->toUtf8() != expected.password) {
    return FakeReply::refused(kBadPassword);
  }
  // Only version 4 itself is turned away, so a client can succeed by trying again with a lower
  // version.
  if (version->getValue() == 4 && expected.refuseVersion4) return FakeReply::refused(kBadVersion);
  return FakeReply::ok(makeList(ZenInt4(expected.callRight), ZenBool(expected.stun ? 1 : 0)));
}

FakeReply FakeSessionServer::profileReply(const FakeAccount& expected, bool withId) const {
  auto list = std::make_shared<ZenList>(withId ? 9 : 8);
  const std::vector<std::string>& texts = expected.profile;
  for (uint32_t index = 0; index < 7; ++index) {
    // Position 2 is the birth date, taken from its own fields, so the entry at index 2 of the
    // profile texts is never sent. The other texts keep their index, and a short vector is filled
    // up with empty strings.
    if (index == 2) {
      list->set(index, std::make_unique<ZenDate>(expected.birthDay, expected.birthMonth, expected.birthYear));
    } else {
      list->set(index, std::make_unique<ZenString>(index < texts.size() ? texts[index] : ""));
    }
  }
  list->set(7, std::make_unique<ZenString>(""));
  if (withId) list->set(8, std::make_unique<ZenInt4>(expected.userId));
  return FakeReply::ok(list);
}

FakeReply FakeSessionServer::signReply(const FakeCall& call) const {
  constexpr uint8_t kBadArgumentValue = 17;
  const auto* der = call.arguments ? call.arguments->getAs<ZenRaw>(0) : nullptr;
  if (!der) return FakeReply::refused(kBadArgumentValue);
  // d2i_X509_REQ moves the pointer it is given, so it works on this local one. It returns null on
  // data it cannot parse, which becomes a refusal below.
  const unsigned char* cursor = der->getData();
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(
      d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der->getSize())), X509_REQ_free);
  if (!request) return FakeReply::refused(kBadArgumentValue);
  std::shared_ptr<X509> certificate;
  try {
    // An exception while signing is turned into a refusal here, so it cannot escape into the
    // connection's thread and end the process.
    certificate = TestPki::signRequest(sharedCa(), request.get());
  } catch (const std::exception&) {
    return FakeReply::refused(kBadArgumentValue);
  }
  // Given a null pointer, i2d_X509 allocates the buffer itself; the caller must then release it
  // with OPENSSL_free. A size of zero or less means the encoding failed.
  unsigned char* encoded = nullptr;
  const int size = i2d_X509(certificate.get(), &encoded);
  if (size <= 0) return FakeReply::refused(kBadArgumentValue);
  auto list = std::make_shared<ZenList>(1);
  list->set(0, std::make_unique<ZenRaw>(encoded, static_cast<uint64_t>(size)));
  OPENSSL_free(encoded);
  return FakeReply::ok(list);
}

// While silent, calls are still read and recorded, so waitForCall sees them, but answer returns
// before it looks up a handler or takes the deferred pushes.
void FakeSessionServer::setSilent(bool value) {
  std::lock_guard<std::mutex> guard(lock);
  silent = value;
}

std::vector<FakeCall> FakeSessionServer::calls() const {
  std::lock_guard<std::mutex> guard(lock);
  return received;
}

// Waits until the count-th matching call has been recorded and returns a copy of it. Calls from
// before the wait count too. With received codes 0, 7, 1, 7, asking for code 7 and count 2 gives
// the fourth call. No code matches every call. A count of 0 is never reached, so it runs into the
// timeout and returns nothing.
std::optional<FakeCall> FakeSessionServer::waitForCall(std::optional<uint8_t> code, size_t count,
                                                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock);
  std::optional<FakeCall> found;
  changed.wait_for(guard, timeout, [&] {
    // Counting starts afresh at each wake-up, since the predicate scans the whole record every
    // time.
    size_t seen = 0;
    for (const FakeCall& call : received) {
      if (code && call.code != *code) continue;
      if (++seen == count) {
        found = call;
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t FakeSessionServer::connectionCount() const {
  std::lock_guard<std::mutex> guard(lock);
  // Counts every completed handshake, including connections that have since closed;
  // openConnectionCount gives those still in use.
  return handshakes;
}

size_t FakeSessionServer::openConnectionCount() const {
  std::lock_guard<std::mutex> guard(lock);
  size_t open = 0;
  for (const auto& connection : connections) {
    // Takes io inside lock, the same order as newest and newestOf. Taking lock while holding io
    // elsewhere could deadlock with these.
    std::lock_guard<std::mutex> ioGuard(connection->io);
    open += connection->open ? 1 : 0;
  }
  return open;
}

bool FakeSessionServer::waitForConnections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, timeout, [&] { return handshakes >= count; });
}

bool FakeSessionServer::pushNotification(uint8_t code, const ZenCollection& list) {
  return pushRaw(notificationFrame(code, list));
}

bool FakeSessionServer::pushReply(uint8_t status, uint8_t echo, const ZenCollection& list) {
  return pushRaw(replyFrame(status, echo, list));
}

bool FakeSessionServer::pushRaw(const std::string& bytes) {
  const auto connection = newest();
  return connection && write(*connection, bytes);
}

// Splits bytes over several writes so that a test can see how the client copes with partial
// frames. All pieces go to the connection chosen at the start, and a failed write ends the series.
// The connection isn't reserved during the pauses: another frame written then would land between
// two pieces.
bool FakeSessionServer::pushInPieces(const std::vector<std::string>& pieces, std::chrono::milliseconds pause) {
  const auto connection = newest();
  if (!connection) return false;
  for (size_t index = 0; index < pieces.size(); ++index) {
    if (index > 0) std::this_thread::sleep_for(pause);
    if (!write(*connection, pieces[index])) return false;
  }
  return true;
}

// Acts on the newest usable connection and does nothing when there is none. After an orderly
// request newest passes that connection over, so a second call reaches the one before it.
void FakeSessionServer::closeConnection(bool abrupt) {
  const auto connection = newest();
  if (!connection) return;
  std::lock_guard<std::mutex> guard(connection->io);
  if (!connection->open) return;
  if (abrupt) {
    // A reset rather than a close: the client meets a lost connection, not an orderly end.
    linger reset{1, 0};
    ::setsockopt(connection->socket->getDescriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::shutdown(connection->socket->getDescriptor(), SHUT_RDWR);
  } else {
    // The descriptor is closed by the thread that waits on it, so it cannot be reused under that wait.
    connection->closeRequested = true;
  }
}

bool FakeSessionServer::announceSession(const FakeListedSession& session) {
  constexpr uint8_t kSessionCreated = 6;
  return pushNotification(kSessionCreated, *makeList(ZenInt4(session.id), ZenString(session.name),
                                                     ZenBool(session.relay ? 1 : 0), ZenBool(session.video ? 1 : 0)));
}

// The first byte is the frame's kind: 1 marks a reply, 2 a notification, and serve accepts only 0,
// a call. The echo byte tells the client which call is being answered.
std::string FakeSessionServer::replyFrame(uint8_t status, uint8_t echo, const ZenCollection& list) {
  return frame({1, status, echo}, list);
}

std::string FakeSessionServer::notificationFrame(uint8_t code, const ZenCollection& list) {
  return frame({2, code}, list);
}

std::string FakeSessionServer::frame(const std::vector<uint8_t>& head, const ZenCollection& list) {
  // The length covers the head, the type byte and the encoded list, but not its own four bytes. A
  // notification head of 2 with a list of 10 bytes gives 13, in a buffer of 17.
  const auto length = static_cast<uint32_t>(head.size() + 1 + list.getEncodedSize());
  std::string bytes(4 + length, '\0');
  ZenFrameWriter out({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
  out.writeU32(length);
  for (uint8_t byte : head) out.writeU8(byte);
  out.writeU8(list.getType());
  list.write(out);
  return bytes;
}

// Takes turns between the two listeners on one thread. Each wait is short, so neither family is
// held up for long and a stop is noticed soon.
void FakeSessionServer::acceptLoop() {
  while (!stopping) {
    acceptFrom(*listener);
    if (ipv6Listener) acceptFrom(*ipv6Listener);
  }
}

void FakeSessionServer::acceptFrom(ZenSSLServerSocket& from) {
  if (!from.waitForClient(0, 10)) return;
  std::unique_ptr<ZenSocket> accepted;
  try {
    accepted = from.accept();
  } catch (const std::exception&) {
    return;  // a connectivity probe, or a client that gave up during the handshake
  }
  auto connection = std::make_shared<Connection>();
  connection->socket = std::move(accepted);
  // The connection, its thread and the handshake count change under one lock, so a test woken by
  // waitForConnections also finds the connection through newest. The thread holds its own shared
  // pointer to it.
  std::lock_guard<std::mutex> guard(lock);
  connections.push_back(connection);
  ++handshakes;
  servers.emplace_back([this, connection] { serve(connection); });
  changed.notify_all();
}

// Runs on the connection's own thread until the server stops or readFrame gives up. On leaving, it
// marks the connection closed but leaves the socket to the destructor.
void FakeSessionServer::serve(const std::shared_ptr<Connection>& connection) {
  while (!stopping) {
    const std::optional<std::string> bytes = readFrame(*connection);
    if (!bytes) break;
    FakeCall call;
    call.time = platform::monotonicClock().now();
    const std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    if (ZenMessage::kindOf(body) != 0) continue;  // only calls come from a client
    call.code = body[1];
    try {
      // A body that cannot be parsed leaves arguments null. The call is still recorded and
      // answered, which is why the handlers test for null before they read an item.
      call.arguments = ZenMessage::parseRoot(body);
    } catch (const std::exception&) {
    }
    {
      std::lock_guard<std::mutex> guard(lock);
      // The account is the one bound by an earlier connect, so a connection's first connect call
      // is recorded with an empty account. Recording comes before answering, so a test can see a
      // call that gets no reply.
      call.account = connection->login;
      received.push_back(call);
      changed.notify_all();
    }
    answer(*connection, call);
  }
  {
    std::lock_guard<std::mutex> guard(connection->io);
    connection->open = false;
  }
  // Runs after open has become false, so that newestOf cannot find this connection and take the
  // account for still present.
  leaveOnDrop(*connection);
}

void FakeSessionServer::leaveOnDrop(const Connection& connection) {
  std::string login;
  {
    std::lock_guard<std::mutex> guard(lock);
    login = connection.login;
  }
  // Nothing is announced when the server itself is stopping, when nobody logged in, or when the
  // account still has another usable connection.
  if (stopping || login.empty() || newestOf(login)) return;
  std::vector<RoutedFrame> frames;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (world) frames = world->leaveAll(login);
  }
  // The frames are sent after the lock is released, because newestOf takes it again. A member
  // without a usable connection is passed over.
  for (const auto& [member, push] : frames) {
    if (const auto other = newestOf(member)) write(*other, push);
  }
}

// Collects one frame in two stages: four bytes of length, then as many bytes as they announce, and
// returns the body without the length. Nothing is returned on a stop, a close, an error or an
// oversized length, and each of these ends serve's loop.
std::optional<std::string> FakeSessionServer::readFrame(Connection& connection) {
  std::string bytes;
  uint32_t wanted = 4;
  bool lengthRead = false;
  while (!stopping) {
    {
      std::lock_guard<std::mutex> guard(connection.io);
      // An orderly close is carried out here, by the only thread that waits on this descriptor,
      // and within one bounded wait of being requested.
      if (connection.closeRequested) {
        connection.socket->close();
        connection.open = false;
      }
      if (!connection.open) return std::nullopt;
    }
    // Wait outside the lock, so that pushes are not held up by an idle connection.
    bool ready;
    try {
      ready = ZenSocketBase::waitDescriptor(connection.socket->getDescriptor(), false, 0, 20);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!ready) {
      std::lock_guard<std::mutex> guard(connection.io);
      if (!connection.open) return std::nullopt;
      try {
        // TLS may already hold decrypted bytes that the descriptor no longer shows as readable.
        // Asking the stream as well keeps the rest of a frame from being left there until more
        // data arrives.
        if (!connection.socket->getInputStream()->waitReadable(0, 0)) continue;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    std::lock_guard<std::mutex> guard(connection.io);
    if (!connection.open) return std::nullopt;
    try {
      char buffer[16384];
      // Never asks for more than the current stage needs, so the start of a following frame stays
      // in the stream for the next call. A body of 20000 bytes takes at least two reads, the first
      // of at most 16384 and the last of what remains.
      const auto room = std::min<size_t>(sizeof(buffer), wanted - bytes.size());
      const int count = connection.socket->getInputStream()->read(buffer, static_cast<int>(room));
      bytes.append(buffer, static_cast<size_t>(count));
    } catch (const std::exception&) {
      connection.open = false;
      return std::nullopt;
    }
    if (bytes.size() < wanted) continue;
    if (lengthRead) return bytes;
    const auto* field = reinterpret_cast<const uint8_t*>(bytes.data());
    // The length is little-endian: the bytes 0A 01 00 00 mean 266. It is checked against the limit
    // before any of the body is read.
    const auto length = boost::endian::load_little_u32(field);
    if (length > kMaxCallLength) return std::nullopt;
    bytes.clear();
    wanted = length;
    lengthRead = true;
    // An empty body is complete already; going round again would wait for bytes that the client
    // has no reason to send.
    if (length == 0) return bytes;
  }
  return std::nullopt;
}

// Sends everything one call gives rise to, in a fixed order: pushes deferred earlier, the reply
// after its delay, pushes for the same client, then frames routed to other accounts. A handler
// that wants no reply stops this after the deferred pushes.
void FakeSessionServer::answer(Connection& connection, const FakeCall& call) {
  Handler handler;
  // Pushes deferred by earlier calls go before this reply; those this call's handler defers wait for the next.
  std::vector<std::string> deferred;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (silent) return;
    const auto entry = handlers.find(call.code);
    if (entry == handlers.end()) return;
    // The handler is copied so that it can run with the lock released; the default ones take the
    // lock themselves and would deadlock otherwise.
    handler = entry->second;
    // The queue belongs to the whole server, so its pushes go to whichever connection makes the
    // next answered call. Swapping empties it, so each push is sent once.
    deferred.swap(deferredPushes);
  }
  const FakeReply reply = handler(call);
  constexpr uint8_t kConnect = 0;
  // Binding comes before the reply is written, so the account can already be reached by routed
  // frames when the client learns that it is connected.
  if (call.code == kConnect && reply.send && reply.status == 0) bindAccount(connection, call);
  for (const std::string& push : deferred) write(connection, push);
  if (!reply.send) return;
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  const ZenList empty(0);
  // The echo is normally the call's own code, but a handler may set another to test how a client
  // treats a mismatched reply. A reply without items still carries a list, an empty one.
  write(connection, replyFrame(reply.status, reply.echo.value_or(call.code),
                               reply.items ? static_cast<const ZenCollection&>(*reply.items) : empty));
  for (const std::string& push : reply.pushesAfter) write(connection, push);
  for (const auto& [login, push] : reply.routedAfter) {
    if (const auto other = newestOf(login)) write(*other, push);
  }
}

void FakeSessionServer::bindAccount(Connection& connection, const FakeCall& call) {
  const ZenString* login = textAt(call.arguments, 0);
  std::lock_guard<std::mutex> guard(lock);
  // Only an account of the world is bound. With a single served account the login stays empty, and
  // leaveOnDrop has nothing to announce.
  if (world && login && world->accountOf(login->toUtf8())) connection.login = login->toUtf8();
}

// Searches from the back, as connections are added in order of arrival. The result can close right
// after the locks are released, so write checks the state again.
std::shared_ptr<FakeSessionServer::Connection> FakeSessionServer::newest() const {
  std::lock_guard<std::mutex> guard(lock);
  for (auto entry = connections.rbegin(); entry != connections.rend(); ++entry) {
    std::lock_guard<std::mutex> ioGuard((*entry)->io);
    if ((*entry)->open && !(*entry)->closeRequested) return *entry;
  }
  return nullptr;
}

std::shared_ptr<FakeSessionServer::Connection> FakeSessionServer::newestOf(const std::string& login) const {
  std::lock_guard<std::mutex> guard(lock);
  for (auto entry = connections.rbegin(); entry != connections.rend(); ++entry) {
    // The login is guarded by the server's lock, so it can be compared before taking the
    // connection's io mutex, and other accounts' connections aren't waited for.
    if ((*entry)->login != login) continue;
    std::lock_guard<std::mutex> ioGuard((*entry)->io);
    if ((*entry)->open && !(*entry)->closeRequested) return *entry;
  }
  return nullptr;
}

// Holds io for the whole frame, so frames sent by different threads cannot mix on the wire. The
// result is false when the connection is closed or closing, or when the write fails; a failure
// also marks it closed for everyone else.
bool FakeSessionServer::write(Connection& connection, const std::string& bytes) {
  std::lock_guard<std::mutex> guard(connection.io);
  if (!connection.open || connection.closeRequested) return false;
  try {
    size_t done = 0;
    while (done < bytes.size()) {
      // One write may take only part of the bytes, so the loop continues from what has been
      // accepted so far.
      done += static_cast<size_t>(
          connection.socket->getOutputStream()->write(bytes.data() + done, static_cast<int>(bytes.size() - done)));
    }
  } catch (const std::exception&) {
    connection.open = false;
    return false;
  }
  return true;
}

}  // namespace testing_support
