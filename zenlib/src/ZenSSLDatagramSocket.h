#pragma once

#include "ZenCriticalSection.h"
#include "ZenDatagramSocket.h"
#include "ZenDropCounter.h"
#include "ZenInet.h"
#include "ZenPeerAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

class ZenSSLContext;

// A datagram socket that protects each peer's datagrams with DTLS and talks plain UDP to peers that do not
// take part. Before any DTLS record the two sides exchange an 8-byte preamble saying whether the sender
// offers encryption and whether its exchange is settled; when both offer it, the side that sent first is the
// DTLS client and the other the server (with cookie exchange), and the handshake runs through memory
// buffers of the peer's SSL object. When both sides sent first, both start as clients and the one whose
// ClientHello carries the lower random turns server. Application packets sent before the exchange with
// their peer is settled wait, a bounded number, in that peer's pending list.
//
// Plain UDP is the fall-back for peers that do not speak DTLS: a peer that never answers the preamble, answers
// without encryption or sends plain data first, a client whose handshake stalls twice, or an exchange this side
// started that is still unsettled at its deadline, whatever the peer sent meanwhile. A socket whose context
// trusts roots never falls back unless its maker allows it explicitly: for it such a peer is refused, exactly as
// one whose certificate fails verification. A refused peer stays refused while the socket lives: nothing is sent
// to it (send throws the refusal's reason) and its datagrams are dropped. An address that completed a handshake
// never becomes plain while the socket lives, and once a peer's handshake completed, nothing unauthenticated
// changes its association: preambles, plain data and records that fail DTLS are dropped. Drops are counted per
// cause and logged as summary lines, and so are the DTLS library's alert and state lines about the peers; every
// switch to plain UDP is logged as an error.
//
// Thread safety: send may come from any thread, receive and isAvailable from the one reading thread. One
// lock guards the peers, their SSL objects and all sending, so a peer found by one call stays valid until
// that call ends; receive waits for its datagram without it.
class ZenSSLDatagramSocket : public ZenDatagramSocket {
 public:
  // The preamble datagram: "ZENS", version, encryption, handshake, reserved.
  struct Header {
    static constexpr size_t kSize = 8;

    std::array<uint8_t, 4> magic{};
    // 1 while the sender offers DTLS, 0 once it made the peer plain for lack of a preamble or for plain
    // data, 1 again when it made it plain after two failed handshakes. Receivers only log it.
    uint8_t version = 1;
    // 1: the sender wants DTLS.
    uint8_t encryption = 1;
    // 1: the sender considers the exchange settled (DTLS handshake done, or plain UDP chosen).
    uint8_t handshake = 0;
    // Sent back as received.
    uint8_t reserved = 0;

    // The preamble a received datagram holds: exactly 8 bytes that begin with "ZENS"; anything else is
    // data. Takes any bytes (the entry point of the preamble's fuzz target).
    static std::optional<Header> parse(std::span<const uint8_t> datagram);
    std::array<uint8_t, kSize> bytes() const;
    // The three fields, as the debug lines show them.
    std::string text() const;
  };

  // Peers silent for longer than this are dropped at the next lookup or creation.
  static constexpr uint64_t kPeerExpirySeconds = 30;
  // A stalled exchange is acted on after this many whole seconds of silence (more than one second).
  static constexpr uint64_t kHandshakeTimeoutSeconds = 2;
  // An exchange this side started ends this many whole seconds after its first preamble, whatever the peer sends
  // meanwhile: it is then refused, or goes plain where that is allowed. The slowest sound exchange the stall rule
  // lets through, a flight a second each way, takes 8 s, and one stalled attempt before it at most 3 s more; a
  // request waiting on the exchange gives up after about 20 s, later.
  static constexpr uint64_t kHandshakeDeadlineSeconds = 15;
  // HelloVerifyRequests a client answers in one exchange, at most: a sound server sends one per attempt.
  static constexpr int kMaxHelloVerifyRequests = 3;
  // Peers made by datagrams from sources this side never sent to, at most.
  static constexpr size_t kMaxUnsolicitedPeers = 32;
  // Packets waiting for one peer's exchange to settle, at most; later ones are dropped.
  static constexpr size_t kMaxPendingPackets = 256;
  // The datagram buffer: the largest preamble or DTLS flight sent or received at once.
  static constexpr size_t kBufferSize = 65487;

  // Refusals remembered, at most; the oldest is forgotten first.
  static constexpr size_t kMaxRefusals = 64;

  // Drop causes, as the summary lines name them.
  static constexpr const char* kDropEmpty = "empty datagram";
  static constexpr const char* kDropTooManyPeers = "too many peers";
  static constexpr const char* kDropRefusedPeer = "datagram from a refused peer";
  static constexpr const char* kDropPlainRefused = "plain data where DTLS is required";
  static constexpr const char* kDropPreambleAfterHandshake = "preamble after a completed handshake";
  static constexpr const char* kDropBadRecord = "malformed or stale DTLS record after the handshake";
  static constexpr const char* kDropFailedRecord = "DTLS record that failed processing";
  static constexpr const char* kDropTooLong = "datagram longer than the packet";
  static constexpr const char* kDropHelloVerifyRequest = "HelloVerifyRequest beyond the few an exchange answers";
  // Events a sender can cause once per source address, each logged with its own line by the drop counter's rule.
  static constexpr const char* kNoteNewPeer = "new peer";
  static constexpr const char* kNoteClosed = "close notification";
  static constexpr const char* kNoteRefusal = "refusal: ";
  static constexpr const char* kNotePlain = "plain UDP: ";
  static constexpr const char* kNotePlainDespiteRoot = "plain UDP despite a trusted root";

  // The UDP socket of ZenDatagramSocket, holding a reference to the context (a DTLS kind) for its life.
  // Handshakes and peer expiry are timed in whole seconds of the monotonic clock in force. The plain-UDP
  // fall-back is allowed when the context trusts no root, or when plainFallbackAllowed says so.
  ZenSSLDatagramSocket(uint16_t localPort, ZenSSLContext& context, bool ipv6, bool plainFallbackAllowed = false);
  ~ZenSSLDatagramSocket() override;

  // Drops every peer, then closes.
  void close() override;
  // Connects, then knows the target as a peer of which this side is the DTLS client.
  void connect(const ZenInet& target, uint16_t port) override;
  // Drops every peer, then disconnects.
  void disconnect() override;
  // Drops the peer and its DTLS state; the next datagram starts a new exchange.
  void forgetPeer(const ZenPeerAddress& peer) override;
  // Whether a datagram can be read within the time. Ends the exchanges past their deadline; when no datagram can be
  // read, also acts on stalled exchanges.
  bool isAvailable(int milliseconds) override;
  // Why the peer was refused, when it was.
  std::optional<std::string> refusalOf(const ZenPeerAddress& peer);
  // The datagrams dropped for the cause so far.
  uint64_t dropCount(const char* cause);
  // Reads one datagram; the packet gets its sender. Application bytes become the packet's data and length;
  // DTLS traffic without application data sets the length to 0; a preamble or an empty datagram leaves it.
  // A close notification from a peer drops that peer. A datagram whose handshake step fails refuses its peer,
  // counted as that refusal alone: nothing is thrown for it.
  void receive(ZenDatagramPacket& packet) override;
  // One datagram at a time: each one's records are read before the next is taken.
  size_t receiveSeveral(std::span<ZenDatagramPacket* const> packets) override;
  // Sends the packet to its peer, encrypted or plain as settled with it, or queues it while the exchange
  // runs. A packet of length 0 only sends what the exchange needs next. Returns the bytes taken (0 when the
  // packet was dropped). Throws ZenSSLSocketException with the reason for a refused peer.
  int send(const ZenDatagramPacket& packet) override;

 private:
  struct Peer {
    Peer(const ZenInet& peerAddress, uint16_t peerPort, bool server, uint64_t now);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool settled() const { return header.handshake != 0; }
    void dropSSL();

    ZenInet address;
    uint16_t port;
    ZenPeerAddress key;
    SSL* ssl = nullptr;
    BIO* readBio = nullptr;   // owned through ssl
    BIO* writeBio = nullptr;  // owned through ssl
    uint64_t lastActivity;
    bool isServer;
    const bool unsolicited;  // made by a datagram from a source this side had not sent to
    bool headerReceived = false;
    bool headerSent = false;
    bool handshakeCompleted = false;  // once true, nothing unauthenticated changes the association
    Header header;                    // this side's view; its handshake byte is the settled flag
    int retries = 0;
    std::optional<uint64_t> exchangeStarted;                      // when this side first sent its preamble
    int helloVerifyRequests = 0;                                  // received in this exchange, all attempts together
    uint64_t lastRestart = std::numeric_limits<uint64_t>::max();  // when a preamble last restarted the exchange
    std::deque<std::vector<uint8_t>> pending;
  };

  enum class Side { Send, Receive };

  // All below: the caller holds ioLock.
  Peer* findPeer(const ZenInet& address, uint16_t port, uint64_t now);
  // Null when an unsolicited peer would pass the bound.
  Peer* createPeer(const ZenInet& address, uint16_t port, bool isServer, uint64_t now);
  bool removePeer(const ZenInet& address, uint16_t port);
  void purgePeers(uint64_t now);
  void clearPeers();

  // Ends the exchanges this side started that passed their deadline; on idle passes also restarts, refuses or makes
  // plain those stalled for lack of an answer.
  void checkExchanges(uint64_t now, bool idle);
  void initPeerSSL(Peer& peer);
  // Notes a result that only waits for more records ("<call> returned SSL_ERROR_WANT_..."), a line a peer can
  // make this side write at will; false for any other result.
  bool isLoggedWait(int error, const char* call);
  // Whether the peer may be talked to in plain UDP.
  bool mayGoPlain(const Peer& peer) const;
  bool isProtected(const ZenPeerAddress& key) const;
  const std::string* findRefusal(const ZenPeerAddress& key) const;
  // Logs the refusal, sends our alert if any, remembers the reason and drops the peer with its queued packets.
  void refuse(Peer& peer, const std::string& reason);
  // Application bytes to a peer: queued, encrypted or plain.
  int sendToPeer(Peer& peer, const uint8_t* bytes, uint32_t length);
  // Sends what the exchange with the peer needs next: a handshake step, then its output.
  void exchange(Peer& peer);
  // Sends the preamble, or the DTLS records waiting in the peer's write buffer.
  void transmit(Peer& peer);
  // One datagram to the peer, all of it or an exception.
  void sendWhole(const void* bytes, size_t count, Peer& peer);
  // One handshake step. A failure refuses the peer, which is then gone: the step that sends throws why, the one of a
  // received datagram returns false (the refusal is that datagram's one count).
  bool handshakeStep(Peer& peer, Side side);
  // False when the peer's list is full and the packet was dropped.
  bool queue(Peer& peer, const uint8_t* bytes, uint32_t length);
  // Sends the waiting packets, oldest first, once the exchange is settled.
  void flushPending(Peer& peer);
  // Settles the peer on plain UDP and logs why, as an error.
  void switchToPlain(Peer& peer, const char* reason);
  // False when the peer was refused.
  bool receivePreamble(Peer& peer, const Header& received, uint64_t now);
  // Handshake records; false when the datagram was dropped.
  bool receiveRecords(Peer& peer, std::span<const uint8_t> datagram, ZenDatagramPacket& packet);
  // Application data of an association whose handshake completed; nothing here throws for what came in.
  bool receiveProtected(Peer& peer, std::span<const uint8_t> datagram, ZenDatagramPacket& packet);
  // Both sides sent first, so both are DTLS clients: the side whose hello carries the lower random becomes
  // the server. True when this side did.
  bool resolveBothClients(Peer& peer, const uint8_t* theirRandom);

  ZenSSLContext& context;
  const bool plainFallback;
  std::list<Peer> peers;
  std::deque<std::pair<ZenPeerAddress, std::string>> refusals;
  // Every address that completed a handshake with this socket.
  std::vector<ZenPeerAddress> protectedAddresses;
  ZenDropCounter drops;
  std::unique_ptr<uint8_t[]> buffer;         // DTLS records on their way out
  std::unique_ptr<uint8_t[]> receiveBuffer;  // the datagram being received
  ZenCriticalSection ioLock;
  std::mutex receiveLock;  // one reader of receiveBuffer at a time
};
