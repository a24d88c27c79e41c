#pragma once

#include "ContactState.h"
#include "QZUDPSocket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QZContact;
class QZReply;
class QZSystem;

// The UDP side of the session-server client: learns where the STUN endpoint is (call 24 after each login),
// binds the media port there, and, in direct mode (any connection mode but 2), finds out whether a peer can be
// reached over UDP by a "syn", "syn-ack", "ack" exchange on its own socket, with one ContactState per peer.
//
// Received messages and CheckTimeout run on the thread that polls the I/O context (the session thread); Bind
// and WaitReachability block their caller and so run elsewhere. Locks: the record map's lock, then a record's;
// the manager's own lock is held alone.
class QZSTUNManager : public QZUDPSocket {
 public:
  static constexpr uint16_t kDefaultPort = 14517;
  static constexpr uint16_t kDefaultMediaPort = 14516;
  static constexpr uint8_t kGetStunLocationCall = 24;
  // The connection mode in which every medium goes through the relay: no peer exchange.
  static constexpr int kRelayOnlyMode = 2;
  static constexpr uint32_t kBindWaitMs = 1500;
  // Records that "syn"s from peers never probed may create; a flood of made-up user ids stops there.
  static constexpr size_t kMaxUnsolicitedRecords = 1024;
  // The own user id until the profile is loaded.
  static constexpr uint32_t kNoUserId = 0xFFFFFFFF;

  // The STUN messages: keys of namespace 7.
  static constexpr uint8_t kStunNamespace = 7;
  enum Method : uint16_t {
    kBind = 0,
    kBindReply = 1,
    kCheckIn = 2,
    kCheckOut = 3,
    kSyn = 6,
    kSynAck = 7,
    kAck = 8,
  };

  // What this client calls itself in the exchange: its user id and login.
  struct Identity {
    uint32_t userId;
    std::string login;
  };

  // Nothing is opened: initialize or SetPort opens the socket on the port.
  QZSTUNManager(boost::asio::io_context& ioService, uint16_t port, QZSystem& system);
  ~QZSTUNManager() override;

  // Opens the socket again on another port (0: any free port); an equal port changes nothing.
  void SetPort(uint16_t port);
  uint16_t GetPort() const { return get_port(); }
  void SetMediaPort(uint16_t port);
  uint16_t GetMediaPort() const;

  // Fixes the mode from the session manager's connection mode, restarts the time-out passes and opens the socket
  // unless it is open.
  bool initialize();

  // Unless stored, asks the session server where the STUN endpoint is (call 24) and stores it. A lost
  // connection raises the disconnection; other failures and unusable replies (one without any usable address
  // among them, logged as malformed) leave the stored endpoint as it was.
  void Load();
  // The endpoint a reply of call 24 names; nothing for an unusable reply.
  static std::optional<Endpoint> readLocationReply(const QZReply& reply);
  // Asks afresh, as each login does. A reload that fails keeps the endpoint of the last successful load, and
  // says so in the log.
  void Reload();
  bool IsLoaded() const;
  Endpoint GetStunEndpoint() const;

  // Sends the masked credentials and the media port from the media port to the STUN endpoint and waits up to
  // 1500 ms for its "bind-reply" of one item; true when it came.
  bool Bind();

  // The masking of the credentials the STUN endpoint expects: each byte exclusive-or'd with the table's byte at
  // its position. The text's length; nothing when the text is longer than the table. Its own inverse.
  static std::optional<std::shared_ptr<uint8_t[]>> MaskText(std::string_view text, std::span<const uint8_t> table);
  static std::span<const uint8_t> LoginTable();
  static std::span<const uint8_t> PasswordTable();

  // Outside direct mode every message counts as handled and is left alone; in direct mode a "syn", "syn-ack"
  // or "ack" of the right size goes to its handler, and anything else is false.
  bool dispatch_message(const std::shared_ptr<bttp::message_base>& message, const Endpoint& sender) override;

  // Starts an exchange with the peer by sending "syn", unless one is running. The own login must be shorter
  // than 256 bytes (bttp::BadStringSize otherwise).
  void ProbeContact(uint32_t peerId, const std::string& login, const Endpoint& endpoint);
  // Returns when the peer's probe has finished, or after 2 s of the monotonic clock.
  void WaitReachability(uint32_t peerId);
  bool IsDirectlyReachable(uint32_t peerId);
  // Probes the contact over its private address, IPv6 first, unless it is reachable already; whether it is now.
  bool ProbeDirectPath(const QZContact& contact);
  // Marks the peer's probe finished and its record idle.
  void ResetContactState(uint32_t peerId);
  // The time-out pass: at most once per 100 ms, expires probes left unanswered for 1 s and makes expired
  // records idle again after 20 s.
  void CheckTimeout();
  // The next draw of the process's generator, seeded once from std::random_device.
  static uint32_t RandomSequenceNumber();

  // The peer's record as it is now; nothing when the peer has none.
  std::optional<ContactState::Fields> GetContactState(uint32_t peerId);

 protected:
  // The session client's user id (kNoUserId until its profile is loaded) and login, read at each send.
  virtual Identity ownIdentity() const;

 private:
  bool directMode() const;
  // Asks for the endpoint and stores it; false, with nothing changed, when no usable reply came.
  bool Fetch();
  std::shared_ptr<ContactState> findRecord(uint32_t peerId);
  bool handleSyn(const bttp::types::collection& items, const Endpoint& sender);
  bool handleSynAck(const bttp::types::collection& items, const Endpoint& sender);
  bool handleAck(const bttp::types::collection& items, const Endpoint& sender);

  boost::asio::io_context& ioService;
  QZSystem& system;

  mutable std::mutex lock;  // guards the fields below
  bool loaded = false;
  bool direct = false;
  Endpoint stunEndpoint{boost::asio::ip::address_v4::any(), 0};
  platform::ClockSource::Duration lastCheck;
  uint16_t mediaPort = kDefaultMediaPort;

  std::mutex contactsLock;  // guards the map and each compound change of a record
  std::map<uint32_t, std::shared_ptr<ContactState>> contactStates;
  size_t unsolicitedRecords = 0;
};
