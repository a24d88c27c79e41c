/*
 * Runs two separate strands of UDP work. In the first, Load or Reload gets the STUN endpoint from
 * the session server through Fetch, and Bind then announces the media port to it over a socket of
 * its own. In the second, ProbeContact sends a "syn", dispatch_message routes the peer's messages
 * to the handlers, and these move the ContactState that WaitReachability and IsDirectlyReachable
 * read. CheckTimeout has to be called regularly, since it ends a probe that nobody answers. Peer
 * exchange needs initialize first, because direct mode is off until then.
 */
#include "QZSTUNManager.h"

#include "QZContact.h"
#include "QZReliableStunMsg.h"
#include "QZReply.h"
#include "QZSystem.h"
#include "ZenInet.h"
#include "ZenInt4.h"
#include "ZenLog.h"
#include "ZenSocket.h"
#include "ZenSocketException.h"

#include <array>
#include <chrono>
#include <random>

namespace {

using bttp::types::collection;
using Fields = ContactState::Fields;

// These times depend on each other: an unanswered probe expires after 1000 ms at a pass that may
// come 100 ms later, so at about 1.1 s, which a 2 s wait still sees. With an expiry longer than
// the wait, ProbeDirectPath would go on while its first probe is still running.
constexpr auto kCheckPeriod = std::chrono::milliseconds(100);
constexpr auto kReachabilityWait = std::chrono::seconds(2);
constexpr int64_t kProbeExpiryMs = 1000;
constexpr int64_t kExpiredRestMs = 20000;
constexpr size_t kMaskTableSize = 128;

// The fixed masking tables the STUN endpoint shares with us.
constexpr std::array<uint8_t, kMaskTableSize> makeTable(uint32_t seed) {
  // A 32-bit xorshift generator, one step and its top byte for each position. The shifts and their
  // order fix all 128 bytes, so changing one gives tables that no longer match the endpoint's. The
  // seed must not be 0, because xorshift never leaves 0.
  std::array<uint8_t, kMaskTableSize> table{};
  for (uint8_t& byte : table) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return table;
}
constexpr std::array<uint8_t, kMaskTableSize> kLoginTable = makeTable(0x5A17C0DEu);
constexpr std::array<uint8_t, kMaskTableSize> kPasswordTable = makeTable(0x9E3779B9u);

std::shared_ptr<bttp::message_base> stunMessage(uint16_t method, std::initializer_list<bttp::types::object_ptr> items) {
  auto tuple = bttp::types::tuple::create();
  for (const auto& item : items) tuple->add(item);
  return std::make_shared<bttp::message_stun>(std::make_shared<bttp::types::key>(QZSTUNManager::kStunNamespace, method),
                                              tuple);
}

bttp::types::object_ptr number(uint32_t value) { return std::make_shared<bttp::types::uint32>(value); }

// Items read by their tags: another tag throws bttp::BadType.
uint32_t numberAt(const collection& items, size_t index) {
  // The throw is what rejects a malformed message: dispatch_message catches it and returns false.
  // It has also checked the item count, so the indexes its handlers pass are in range.
  const auto item = items.get_as<bttp::types::uint32>(index);
  if (!item) throw bttp::BadType();
  return item->value();
}

std::string textAt(const collection& items, size_t index) {
  const auto item = items.get_as<bttp::types::string>(index);
  if (!item) throw bttp::BadType();
  return item->value();
}

int64_t elapsedMs(platform::ClockSource::Duration now, platform::ClockSource::Duration since) {
  // duration_cast drops the fraction: 1000.9 ms counts as 1000, so a limit tested with > 1000 is
  // first passed at 1001 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

}  // namespace

QZSTUNManager::QZSTUNManager(boost::asio::io_context& ioService, uint16_t port, QZSystem& system)
    : QZUDPSocket(ioService, port), ioService(ioService), system(system), lastCheck(platform::monotonicClock().now()) {}

// The base destructor runs only after this class's members are gone, so the socket is closed here,
// while the locks and records used by the message handlers still exist.
QZSTUNManager::~QZSTUNManager() { close(); }

void QZSTUNManager::SetPort(uint16_t port) {
  if (port != get_port()) _set_port(port);
}

void QZSTUNManager::SetMediaPort(uint16_t port) {
  std::lock_guard<std::mutex> guard(lock);
  mediaPort = port;
}

uint16_t QZSTUNManager::GetMediaPort() const {
  std::lock_guard<std::mutex> guard(lock);
  return mediaPort;
}

bool QZSTUNManager::initialize() {
  // The mode is stored before the socket opens, so that the first message received already meets
  // it. A later change of the connection mode has no effect here until initialize runs again.
  const bool relayOnly = system.GetSessionManager().GetConnectionMode() == kRelayOnlyMode;
  {
    std::lock_guard<std::mutex> guard(lock);
    lastCheck = platform::monotonicClock().now();
    direct = !relayOnly;
  }
  return QZUDPSocket::initialize();
}

bool QZSTUNManager::directMode() const {
  std::lock_guard<std::mutex> guard(lock);
  return direct;
}

bool QZSTUNManager::IsLoaded() const {
  std::lock_guard<std::mutex> guard(lock);
  return loaded;
}

QZSTUNManager::Endpoint QZSTUNManager::GetStunEndpoint() const {
  std::lock_guard<std::mutex> guard(lock);
  return stunEndpoint;
}

// A failed reload keeps the endpoint of the last successful load, so that Bind still reaches it.
void QZSTUNManager::Reload() {
  if (Fetch() || !IsLoaded()) return;
  const Endpoint kept = GetStunEndpoint();
  ZENLOG(ZEN_LOG_WARNING, "QZSTUNManager: reloading the STUN endpoint failed, keeping %s port %u",
         kept.address().to_string().c_str(), static_cast<unsigned>(kept.port()));
}

void QZSTUNManager::Load() {
  if (!IsLoaded()) Fetch();
}

bool QZSTUNManager::Fetch() {
  // The call runs without the lock, so getters on other threads do not wait for the server; the
  // lock is taken only to store endpoint and flag together. A socket failure raises OnDisconnect,
  // other exceptions are just logged, and each failing path returns before a stored value is
  // touched.
  ZenMessage frame(0, kGetStunLocationCall, ZenList(0));
  std::unique_ptr<ZenMessage> answer;
  try {
    answer = system.SendCall(frame);
  } catch (const ZenSocketException&) {
    system.OnDisconnect();
    return false;
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception while getting STUN info: %s", error.what());
    return false;
  } catch (...) {
    ZENLOG(ZEN_LOG_ERROR, "Unknown exception while getting STUN info");
    return false;
  }
  if (!answer) return false;
  const std::optional<Endpoint> endpoint = readLocationReply(QZReply(std::move(answer)));
  if (!endpoint) return false;
  std::lock_guard<std::mutex> guard(lock);
  stunEndpoint = *endpoint;
  loaded = true;
  return true;
}

std::optional<QZSTUNManager::Endpoint> QZSTUNManager::readLocationReply(const QZReply& reply) {
  const QZValueList& items = reply.getItems();
  // Two layouts are accepted: two items are an IPv4 address and a port, three or more are IPv4,
  // IPv6 and port. The port is therefore at index 1 or 2, and with three items both addresses must
  // have the right type even though only one is used.
  if (!reply.isSuccessOf(kGetStunLocationCall) || items.getCount() < 2) return std::nullopt;
  const bool withIPv6 = items.getCount() >= 3;
  const ZenInet* ipv4Item = items.itemAs<ZenInet>(0);
  const ZenInet* ipv6Item = withIPv6 ? items.itemAs<ZenInet>(1) : nullptr;
  const ZenInt4* portItem = items.itemAs<ZenInt4>(withIPv6 ? 2 : 1);
  if (!ipv4Item || (withIPv6 && !ipv6Item) || !portItem) return std::nullopt;
  const auto port = static_cast<uint16_t>(portItem->getValue());

  if (ipv6Item && ipv6Item->hasIPv6() && ZenSocket::isIPv6Available()) {
    return Endpoint(boost::asio::ip::make_address_v6(ipv6Item->getIPv6()), port);
  }
  if (!ipv4Item->hasIPv4()) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to create STUN endpoint, no valid IP provided: malformed location reply");
    return std::nullopt;
  }
  return Endpoint(boost::asio::ip::address_v4(ipv4Item->getIPv4()), port);
}

std::optional<std::shared_ptr<uint8_t[]>> QZSTUNManager::MaskText(std::string_view text,
                                                                  std::span<const uint8_t> table) {
  // The table is not repeated, so a text may fill it but not exceed it: 128 bytes pass, 129 give
  // nothing. An empty text gives an empty buffer, not nullopt. The caller must keep the length,
  // which the returned pointer does not carry.
  if (text.size() > table.size()) return std::nullopt;
  auto masked = std::make_shared<uint8_t[]>(text.size());
  for (size_t index = 0; index < text.size(); ++index) {
    masked[index] = static_cast<uint8_t>(static_cast<uint8_t>(text[index]) ^ table[index]);
  }
  return masked;
}

std::span<const uint8_t> QZSTUNManager::LoginTable() { return kLoginTable; }
std::span<const uint8_t> QZSTUNManager::PasswordTable() { return kPasswordTable; }

bool QZSTUNManager::Bind() {
  if (!IsLoaded()) return false;
  const Endpoint target = GetStunEndpoint();
  try {
    const std::string login = system.GetLogin();
    const std::string password = system.GetPassword();
    const auto maskedLogin = MaskText(login, LoginTable());
    const auto maskedPassword = MaskText(password, PasswordTable());
    if (!maskedLogin || !maskedPassword) {
      ZENLOG(ZEN_LOG_ERROR, "QZSTUNManager: credentials too long to be masked, no bind sent");
      return false;
    }
    const uint16_t port = GetMediaPort();
    // The bind leaves from the media port itself, in the family of the endpoint.
    QZReliableStunMsg request(ioService, port, target.protocol());
    if (!request.initialize()) return false;
    // The items are, in order, request number, masked login, masked password, 0 and media port.
    // The lengths come from the plain strings, since masking does not change them.
    const auto message = stunMessage(
        kBind, {number(request.GetRequestNumber()), std::make_shared<bttp::types::binary>(*maskedLogin, login.size()),
                std::make_shared<bttp::types::binary>(*maskedPassword, password.size()), number(0), number(port)});
    ZENLOG(ZEN_LOG_INFO, "QZSTUNManager: sending masked credentials in bind %u of media port %u to %s",
           request.GetRequestNumber(), port, target.address().to_string().c_str());
    if (!request.send_and_wait(message, target, kBindWaitMs, 1)) return false;
    const auto key = request.GetReplyKey();
    if (!key || key->ns() != kStunNamespace || key->id() != kBindReply) return false;
    const auto value = request.GetReplyValue();
    return value && value->size() == 1;
  } catch (const std::exception&) {
    return false;
  }
}

bool QZSTUNManager::dispatch_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint& sender) {
  if (!directMode()) return true;
  const auto* stun = dynamic_cast<const bttp::message_stun*>(message.get());
  if (!stun || message->type()->ns() != 1 || message->type()->id() != 3 || !stun->value()) return false;
  const auto& key = message->method();
  const collection& items = *stun->value();
  // A frame may leave out its method.
  if (!key || key->ns() != kStunNamespace) return false;
  try {
    // The item count must match exactly before a handler reads by index: 3 for a "syn", 4 for the
    // other two. Exceptions from reading or sending end here as false and do not reach the thread
    // that polls the I/O context.
    if (key->id() == kSyn && items.size() == 3) return handleSyn(items, sender);
    if (key->id() == kSynAck && items.size() == 4) return handleSynAck(items, sender);
    if (key->id() == kAck && items.size() == 4) return handleAck(items, sender);
  } catch (const std::exception&) {
  }
  return false;
}

QZSTUNManager::Identity QZSTUNManager::ownIdentity() const {
  return {static_cast<uint32_t>(system.GetProfile().getUserId()), system.GetLogin()};
}

// The caller must already hold contactsLock. The returned shared_ptr keeps the record alive after
// that lock is released, which WaitReachability relies on.
std::shared_ptr<ContactState> QZSTUNManager::findRecord(uint32_t peerId) {
  const auto found = contactStates.find(peerId);
  return found == contactStates.end() ? nullptr : found->second;
}

bool QZSTUNManager::handleSyn(const collection& items, const Endpoint& sender) {
  const uint32_t peerId = numberAt(items, 0);
  const std::string login = textAt(items, 1);
  const uint32_t peerSequence = numberAt(items, 2);
  const Identity own = ownIdentity();
  if (own.userId == kNoUserId) {
    ZENLOG(ZEN_LOG_WARNING, "QZSTUNManager : receiving SYN message while not authentified yet !");
    return false;
  }
  std::lock_guard<std::mutex> guard(contactsLock);
  std::shared_ptr<ContactState> record = findRecord(peerId);
  uint32_t ownSequence;
  if (record) {
    // A known peer keeps the number it was given, so a repeated "syn" is answered with the same
    // one and an "ack" to the earlier "syn-ack" still matches.
    ownSequence = record->get().ownSequence;
  } else {
    // Only peers first seen through a "syn" use up this limit: 1024 of them get a record and the
    // next is dropped. Records made by ProbeContact are not counted.
    if (unsolicitedRecords >= kMaxUnsolicitedRecords) {
      ZENLOG(ZEN_LOG_WARNING, "QZSTUNManager : SYN from unknown contact %s dropped, too many unsolicited contacts",
             login.c_str());
      return false;
    }
    record = std::make_shared<ContactState>();
    contactStates.emplace(peerId, record);
    ++unsolicitedRecords;
    ownSequence = RandomSequenceNumber();
  }
  record->update([&](Fields& fields) {
    fields.login = login;
    fields.peerSequence = peerSequence;
    fields.ownSequence = ownSequence;
    fields.endpoint = sender;
  });
  const auto answer = stunMessage(kSynAck, {number(own.userId), std::make_shared<bttp::types::string>(own.login),
                                            number(ownSequence), number(peerSequence + 1)});
  if (!send_async_message(answer, sender)) return false;
  // State 2 expires from now, like a probe from its "syn".
  const auto now = platform::monotonicClock().now();
  record->update([&](Fields& fields) {
    fields.state = ContactState::kSynAckSent;
    fields.stamp = now;
  });
  return true;
}

bool QZSTUNManager::handleSynAck(const collection& items, const Endpoint& sender) {
  const uint32_t peerId = numberAt(items, 0);
  const std::string login = textAt(items, 1);
  const uint32_t peerSequence = numberAt(items, 2);
  const uint32_t acknowledged = numberAt(items, 3);
  std::lock_guard<std::mutex> guard(contactsLock);
  const std::shared_ptr<ContactState> record = findRecord(peerId);
  if (!record) {
    ZENLOG(ZEN_LOG_ERROR, "QZSTUNManager::dispatch_message() => receiving a SYN-ACK from unknown contact %s !",
           login.c_str());
    return false;
  }
  const Fields fields = record->get();
  // The answer must come from the recorded address and login and acknowledge our number plus one.
  // The sum is 32-bit, so after 0xFFFFFFFF the expected value is 0.
  if (sender != fields.endpoint || login != fields.login || acknowledged != fields.ownSequence + 1) {
    ZENLOG(ZEN_LOG_ERROR, "QZSTUNManager::dispatch_message() => receiving a SYN-ACK with wrong parameters !");
    return false;
  }
  record->update([&](Fields& changed) { changed.peerSequence = peerSequence; });
  const Identity own = ownIdentity();
  const auto answer = stunMessage(kAck, {number(own.userId), std::make_shared<bttp::types::string>(own.login),
                                         number(acknowledged), number(peerSequence + 1)});
  if (!send_async_message(answer, sender)) return false;
  record->update([](Fields& changed) {
    changed.state = ContactState::kReached;
    changed.finished = true;
  });
  return true;
}

bool QZSTUNManager::handleAck(const collection& items, const Endpoint& sender) {
  const uint32_t peerId = numberAt(items, 0);
  const std::string login = textAt(items, 1);
  const uint32_t peerAcknowledged = numberAt(items, 2);
  const uint32_t ownAcknowledged = numberAt(items, 3);
  std::lock_guard<std::mutex> guard(contactsLock);
  const std::shared_ptr<ContactState> record = findRecord(peerId);
  if (!record) {
    ZENLOG(ZEN_LOG_ERROR, "QZSTUNManager::dispatch_message() => receiving a ACK from unknown contact %s !",
           login.c_str());
    return false;
  }
  const Fields fields = record->get();
  // Both numbers must fit. If the peer's "syn" had 100 and our "syn-ack" 500, the "ack" must carry
  // 101 and then 501. A mismatch leaves the record as it was, so a stray message cannot end the
  // exchange.
  if (sender != fields.endpoint || login != fields.login || peerAcknowledged != fields.peerSequence + 1 ||
      ownAcknowledged != fields.ownSequence + 1) {
    ZENLOG(ZEN_LOG_ERROR, "QZSTUNManager::dispatch_message() => receiving a ACK with wrong parameters !");
    return false;
  }
  record->update([](Fields& changed) {
    changed.state = ContactState::kReached;
    changed.finished = true;
  });
  return true;
}

void QZSTUNManager::ProbeContact(uint32_t peerId, const std::string& login, const Endpoint& endpoint) {
  if (!directMode()) return;
  std::lock_guard<std::mutex> guard(contactsLock);
  std::shared_ptr<ContactState> record = findRecord(peerId);
  uint32_t ownSequence;
  if (record) {
    ownSequence = record->get().ownSequence;
  } else {
    record = std::make_shared<ContactState>();
    contactStates.emplace(peerId, record);
    ownSequence = RandomSequenceNumber();
  }
  bool running = false;
  record->update([&](Fields& fields) {
    fields.login = login;
    fields.ownSequence = ownSequence;
    fields.endpoint = endpoint;
    running = fields.state == ContactState::kSynSent || fields.state == ContactState::kSynAckSent;
    if (running) return;
    // Marked finished before the send, so that WaitReachability returns at once when the send
    // fails instead of waiting 2 s. A reached or expired record is reset here too, so a new probe
    // has to prove the path again.
    fields.finished = true;
    fields.state = ContactState::kIdle;
  });
  if (running) return;
  const Identity own = ownIdentity();
  const auto syn =
      stunMessage(kSyn, {number(own.userId), std::make_shared<bttp::types::string>(own.login), number(ownSequence)});
  // contactsLock stays held from the send to the update after it. The handler of a fast "syn-ack"
  // therefore waits until kSynSent is stored, and its kReached is not overwritten.
  if (!send_async_message(syn, endpoint)) return;
  const auto now = platform::monotonicClock().now();
  record->update([&](Fields& fields) {
    fields.state = ContactState::kSynSent;
    fields.finished = false;
    fields.stamp = now;
  });
}

void QZSTUNManager::WaitReachability(uint32_t peerId) {
  if (!directMode()) return;
  std::shared_ptr<ContactState> record;
  {
    std::lock_guard<std::mutex> guard(contactsLock);
    record = findRecord(peerId);
  }
  // The wait runs without contactsLock. Holding it would block handleSynAck, handleAck and
  // CheckTimeout, which are what finishes the probe, and the wait would last its full 2 s. A peer
  // without a record is not waited for.
  if (record) record->waitFinished(platform::monotonicClock().now() + kReachabilityWait);
}

bool QZSTUNManager::IsDirectlyReachable(uint32_t peerId) {
  if (!directMode()) return false;
  std::lock_guard<std::mutex> guard(contactsLock);
  const std::shared_ptr<ContactState> record = findRecord(peerId);
  return record && record->get().state == ContactState::kReached;
}

void QZSTUNManager::ResetContactState(uint32_t peerId) {
  if (!directMode()) return;
  std::lock_guard<std::mutex> guard(contactsLock);
  if (const std::shared_ptr<ContactState> record = findRecord(peerId)) {
    record->update([](Fields& fields) {
      fields.finished = true;
      fields.state = ContactState::kIdle;
    });
  }
}

std::optional<ContactState::Fields> QZSTUNManager::GetContactState(uint32_t peerId) {
  std::lock_guard<std::mutex> guard(contactsLock);
  const std::shared_ptr<ContactState> record = findRecord(peerId);
  if (!record) return std::nullopt;
  return record->get();
}

void QZSTUNManager::CheckTimeout() {
  const auto now = platform::monotonicClock().now();
  {
    std::lock_guard<std::mutex> guard(lock);
    // Exactly 100 ms after the last pass still returns. The manager's lock is released before
    // contactsLock is taken, so the two are not nested.
    if (now <= lastCheck + kCheckPeriod) return;
    lastCheck = now;
    if (!direct) return;
  }
  std::lock_guard<std::mutex> guard(contactsLock);
  for (const auto& [peerId, record] : contactStates) {
    record->update([&](Fields& fields) {
      switch (fields.state) {
        case ContactState::kIdle:
        case ContactState::kReached:
          fields.finished = true;
          break;
        case ContactState::kExpired:
          if (elapsedMs(now, fields.stamp) > kExpiredRestMs) {
            fields.state = ContactState::kIdle;
            fields.finished = true;
          }
          break;
        default:
          if (fields.finished) {
            fields.state = ContactState::kReached;
          } else if (elapsedMs(now, fields.stamp) > kProbeExpiryMs) {
            // The stamp restarts here, so the rest counts from the expiry: a probe sent at 0 ms
            // and expired at 1050 ms turns idle at the first pass after 21050 ms.
            fields.finished = true;
            fields.stamp = now;
            fields.state = ContactState::kExpired;
          }
      }
    });
  }
}

uint32_t QZSTUNManager::RandomSequenceNumber() {
  static std::mutex drawLock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> guard(drawLock);
  return static_cast<uint32_t>(generator());
}

bool QZSTUNManager::ProbeDirectPath(const QZContact& contact) {
  const uint32_t userId = contact.GetId();
  if (IsDirectlyReachable(userId)) return true;
  const ZenInet address = contact.GetSecondAddress();
  if (address.hasIPv6() && ZenSocket::isIPv6Available()) {
    const boost::asio::ip::address_v6 ipv6(address.getIPv6());
    // The port is this client's own, so the probe finds peers that listen on the same port number.
    ProbeContact(userId, contact.GetLogin(), Endpoint(ipv6, GetPort()));
    WaitReachability(userId);
  }
  // ProbeContact sends nothing while a probe is running, so the IPv6 one must be over by now.
  // CheckTimeout sees to that by expiring it after about 1 s, and so has to run on another thread
  // during the wait.
  if (!IsDirectlyReachable(userId) && address.hasIPv4()) {
    const boost::asio::ip::address_v4 ipv4(address.getIPv4());
    ProbeContact(userId, contact.GetLogin(), Endpoint(ipv4, GetPort()));
    WaitReachability(userId);
  }
  return IsDirectlyReachable(userId);
}
