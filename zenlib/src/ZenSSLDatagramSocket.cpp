#include "ZenSSLDatagramSocket.h"

#include "ClockSource.h"
#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenSSLContext.h"
#include "ZenSocketException.h"

#include <boost/endian/conversion.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kDtls = "DTLS";
constexpr const char* kUdp = "UDP";
constexpr std::array<uint8_t, 4> kMagic = {'Z', 'E', 'N', 'S'};
constexpr int kSharedCiphersLength = 1024;
// Handshake time-outs before a client that never completed one goes plain.
constexpr int kHandshakeAttempts = 2;

// A DTLS ClientHello: record header (type, version, epoch, sequence, length), handshake header (type,
// length, message sequence, fragment offset, fragment length), client version, then its random.
constexpr size_t kRecordHeaderLength = 13;
constexpr size_t kHandshakeHeaderLength = 12;
constexpr size_t kRandomLength = 32;
constexpr size_t kRandomOffset = kRecordHeaderLength + kHandshakeHeaderLength + 2;
constexpr uint8_t kHandshakeRecord = 22;
constexpr uint8_t kClientHello = 1;
constexpr uint8_t kHelloVerifyRequest = 3;
// Record types from change-cipher-spec (20) to application data (23), the DTLS 1.2 record version and the
// largest record a peer may send (2^14 bytes of data plus the expansion of its protection).
constexpr uint8_t kFirstRecordType = 20;
constexpr uint8_t kLastRecordType = 23;
constexpr uint16_t kDtls12RecordVersion = 0xFEFD;
constexpr size_t kMaxRecordLength = 16384 + 2048;

// The random of the ClientHello that opens the datagram (the first fragment of an epoch-0 hello that
// carries it), else null.
const uint8_t* clientHelloRandom(std::span<const uint8_t> datagram) {
  if (datagram.size() < kRandomOffset + kRandomLength) return nullptr;
  const uint8_t* record = datagram.data();
  const uint8_t* handshake = record + kRecordHeaderLength;
  const size_t covered = kRandomOffset + kRandomLength - kRecordHeaderLength - kHandshakeHeaderLength;
  using boost::endian::load_big_u16;
  using boost::endian::load_big_u24;
  const bool isHello = record[0] == kHandshakeRecord && load_big_u16(record + 3) == 0 &&
                       load_big_u16(record + 11) >= kHandshakeHeaderLength + covered && handshake[0] == kClientHello &&
                       load_big_u24(handshake + 6) == 0 && load_big_u24(handshake + 9) >= covered;
  return isHello ? record + kRandomOffset : nullptr;
}

// Whether the datagram opens with a HelloVerifyRequest: an epoch-0 handshake record whose message is one.
bool isHelloVerifyRequest(std::span<const uint8_t> datagram) {
  return datagram.size() > kRecordHeaderLength && datagram[0] == kHandshakeRecord &&
         boost::endian::load_big_u16(datagram.data() + 3) == 0 && datagram[kRecordHeaderLength] == kHelloVerifyRequest;
}

std::string nameOf(const ZenInet& address) { return address.toString(); }
std::string nameOf(const ZenInet& address, uint16_t port) { return address.toString() + ":" + std::to_string(port); }

// Whether the datagram holds only whole DTLS 1.2 records of a known type in an epoch after the handshake's
// first: anything else cannot belong to an established association, and OpenSSL never sees it.
bool isProtectedRecordDatagram(std::span<const uint8_t> datagram) {
  using boost::endian::load_big_u16;
  if (datagram.empty()) return false;
  size_t offset = 0;
  while (offset < datagram.size()) {
    if (datagram.size() - offset < kRecordHeaderLength) return false;
    const uint8_t* record = datagram.data() + offset;
    const size_t length = load_big_u16(record + 11);
    if (record[0] < kFirstRecordType || record[0] > kLastRecordType || load_big_u16(record + 1) != kDtls12RecordVersion ||
        load_big_u16(record + 3) == 0 || length > kMaxRecordLength ||
        length > datagram.size() - offset - kRecordHeaderLength) {
      return false;
    }
    offset += kRecordHeaderLength + length;
  }
  return true;
}

// One line saying why a handshake failed: the certificate's verification error, else OpenSSL's first reason.
// Reads the error queue without emptying it.
std::string handshakeFailure(const SSL* ssl) {
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    return std::string("the certificate failed verification: ") + X509_verify_cert_error_string(verified);
  }
  const unsigned long error = ERR_peek_error();
  const char* reason = error ? ERR_reason_error_string(error) : nullptr;
  return std::string("the DTLS handshake failed: ") + (reason ? reason : "no reason given");
}

// A ZenSocketException with the text alone: errno belongs to no failed system call here.
[[noreturn]] void throwSSLError(const char* text) {
  errno = 0;
  throw ZenSSLSocketException(text);
}

}  // namespace

std::optional<ZenSSLDatagramSocket::Header> ZenSSLDatagramSocket::Header::parse(std::span<const uint8_t> datagram) {
  if (datagram.size() != kSize || !std::equal(kMagic.begin(), kMagic.end(), datagram.begin())) return std::nullopt;
  Header header;
  std::copy(kMagic.begin(), kMagic.end(), header.magic.begin());
  header.version = datagram[4];
  header.encryption = datagram[5];
  header.handshake = datagram[6];
  header.reserved = datagram[7];
  return header;
}

std::array<uint8_t, ZenSSLDatagramSocket::Header::kSize> ZenSSLDatagramSocket::Header::bytes() const {
  return {magic[0], magic[1], magic[2], magic[3], version, encryption, handshake, reserved};
}

std::string ZenSSLDatagramSocket::Header::text() const {
  return formatString("Header: Version: %d / Encryption: %s / Handshake: %s", version, encryption ? "y" : "n",
                      handshake ? "y" : "n");
}

ZenSSLDatagramSocket::Peer::Peer(const ZenInet& peerAddress, uint16_t peerPort, bool server, uint64_t now)
    : address(peerAddress),
      port(peerPort),
      key(peerAddress, peerPort),
      lastActivity(now),
      isServer(server),
      unsolicited(server) {}

ZenSSLDatagramSocket::Peer::~Peer() { dropSSL(); }

void ZenSSLDatagramSocket::Peer::dropSSL() {
  // Frees both memory buffers with it.
  SSL_free(ssl);
  ssl = nullptr;
  readBio = nullptr;
  writeBio = nullptr;
}

ZenSSLDatagramSocket::ZenSSLDatagramSocket(uint16_t localPort, ZenSSLContext& sslContext, bool ipv6,
                                           bool plainFallbackAllowed)
    : ZenDatagramSocket(localPort, ipv6),
      context(sslContext),
      plainFallback(plainFallbackAllowed || !sslContext.verifiesPeer()),
      buffer(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)),
      receiveBuffer(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {
  context.retain();
}

ZenSSLDatagramSocket::~ZenSSLDatagramSocket() {
  ZenSSLDatagramSocket::close();
  context.release();
}

void ZenSSLDatagramSocket::close() {
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  clearPeers();
  ZenDatagramSocket::close();
}

void ZenSSLDatagramSocket::connect(const ZenInet& target, uint16_t port) {
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  ZenDatagramSocket::connect(target, port);
  const uint64_t now = platform::monotonicClock().wholeSeconds();
  if (!findPeer(target, port, now)) createPeer(target, port, false, now);
}

void ZenSSLDatagramSocket::disconnect() {
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  clearPeers();
  ZenDatagramSocket::disconnect();
}

void ZenSSLDatagramSocket::forgetPeer(const ZenPeerAddress& peer) {
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  removePeer(ZenInet(peer), peer.getPort());
}

bool ZenSSLDatagramSocket::isAvailable(int milliseconds) {
  const bool available = ZenDatagramSocket::isAvailable(milliseconds);
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  checkOpen();
  // A datagram's own receive reports what is due once it is counted.
  if (!available) drops.reportDue();
  // The deadlines whatever arrives; the stalls only on a quiet socket, so that an answer already waiting is read
  // before its exchange would be restarted.
  checkExchanges(platform::monotonicClock().wholeSeconds(), !available);
  return available;
}

void ZenSSLDatagramSocket::checkExchanges(uint64_t now, bool idle) {
  std::vector<Peer*> toFlush;
  std::vector<Peer*> toRestart;
  std::vector<std::pair<Peer*, std::string>> toRefuse;
  for (Peer& peer : peers) {
    if (peer.settled() || !peer.headerSent) continue;
    // Only an exchange this side started has a deadline: a server's client keeps its own.
    if (!peer.unsolicited && peer.exchangeStarted && now >= *peer.exchangeStarted + kHandshakeDeadlineSeconds) {
      const std::string reason = formatString("the DTLS handshake did not complete within %llu s",
                                              static_cast<unsigned long long>(kHandshakeDeadlineSeconds));
      if (!mayGoPlain(peer)) {
        toRefuse.emplace_back(&peer, reason);
        continue;
      }
      // As the last stall does: a peer that answered is told of plain UDP by a new preamble.
      peer.header.version = peer.headerReceived ? 1 : 0;
      switchToPlain(peer, reason.c_str());
      if (peer.headerReceived) {
        peer.headerReceived = false;
        peer.headerSent = false;
        toRestart.push_back(&peer);
      } else {
        toFlush.push_back(&peer);
      }
      continue;
    }
    // A server that got a preamble waits for its client, which drives the retries.
    if (!idle || (peer.isServer && peer.headerReceived)) continue;
    if (now < peer.lastActivity + kHandshakeTimeoutSeconds) continue;

    if (!peer.headerReceived && !isProtected(peer.key)) {
      if (!mayGoPlain(peer)) {
        toRefuse.emplace_back(&peer, "no preamble came back");
        continue;
      }
      ZENLOG(ZEN_LOG_DEBUG, "Found %s:%hu with waiting packets", nameOf(peer.address).c_str(), peer.port);
      peer.header.version = 0;
      switchToPlain(peer, "no preamble came back");
      toFlush.push_back(&peer);
      continue;
    }
    ZENLOG(ZEN_LOG_DEBUG, "Handshake timeout for %s:%hu", nameOf(peer.address).c_str(), peer.port);
    peer.headerReceived = false;
    peer.headerSent = false;
    ++peer.retries;
    peer.dropSSL();
    // An address that once completed DTLS is tried for good: it never goes plain and is not refused for a stall.
    if (peer.retries < kHandshakeAttempts || isProtected(peer.key)) {
      ZENLOG(ZEN_LOG_DEBUG, "Retry DTLS handshake");
    } else if (mayGoPlain(peer)) {
      ZENLOG(ZEN_LOG_DEBUG, "Problem with DTLS, switch to UDP");
      peer.header.version = 1;
      switchToPlain(peer, "the DTLS handshake failed twice");
    } else {
      toRefuse.emplace_back(&peer, "the DTLS handshake failed twice");
      continue;
    }
    toRestart.push_back(&peer);
  }
  // Peers stay valid: nothing else touches the list while the lock is held, and a refusal removes only its own.
  for (const auto& [peer, reason] : toRefuse) refuse(*peer, reason);
  for (Peer* peer : toFlush) flushPending(*peer);
  // A new preamble: offering DTLS again, or announcing plain UDP. The waiting packets of a peer that went
  // plain here leave with the next datagram from it.
  for (Peer* peer : toRestart) exchange(*peer);
}

std::optional<std::string> ZenSSLDatagramSocket::refusalOf(const ZenPeerAddress& peer) {
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  const std::string* reason = findRefusal(peer);
  return reason ? std::optional<std::string>(*reason) : std::nullopt;
}

uint64_t ZenSSLDatagramSocket::dropCount(const char* cause) {
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  return drops.total(cause);
}

size_t ZenSSLDatagramSocket::receiveSeveral(std::span<ZenDatagramPacket* const> packets) {
  if (packets.empty()) return 0;
  receive(*packets.front());
  return 1;
}

void ZenSSLDatagramSocket::receive(ZenDatagramPacket& packet) {
  checkOpen();
  std::lock_guard<std::mutex> reading(receiveLock);
  ZenInet sender;
  uint16_t senderPort = 0;
  const size_t count = receiveDatagram(receiveBuffer.get(), kBufferSize, sender, senderPort, kDtls);
  packet.setAddress(sender);
  packet.setPort(senderPort);
  const std::span<const uint8_t> datagram(receiveBuffer.get(), count);

  std::lock_guard<ZenCriticalSection> guard(ioLock);
  checkOpen();
  // Once the datagram is counted, the summaries that are due, here too and not only when the socket is idle: a
  // steady stream would keep them back.
  struct DueReports {
    ZenDropCounter& drops;
    ~DueReports() { drops.reportDue(); }
  } dueReports{drops};
  const std::string source = nameOf(sender, senderPort);
  if (findRefusal(ZenPeerAddress(sender, senderPort))) {
    drops.count(kDropRefusedPeer, source);
    packet.setLength(0);
    return;
  }
  const uint64_t now = platform::monotonicClock().wholeSeconds();
  Peer* peer = findPeer(sender, senderPort, now);
  if (!peer) peer = createPeer(sender, senderPort, true, now);
  if (!peer) {
    drops.count(kDropTooManyPeers, source);
    packet.setLength(0);
    return;
  }
  peer->lastActivity = now;

  if (count == 0) {
    drops.count(kDropEmpty, source);
  } else if (const std::optional<Header> header = Header::parse(datagram)) {
    // Restarting an established association needs the peer's expiry or its authenticated close.
    if (peer->handshakeCompleted) {
      drops.count(kDropPreambleAfterHandshake, source);
      return;
    }
    if (!receivePreamble(*peer, *header, now)) return;
  } else if (peer->handshakeCompleted) {
    if (!receiveProtected(*peer, datagram, packet)) return;
  } else if (peer->ssl) {
    if (!receiveRecords(*peer, datagram, packet)) return;
  } else if (!mayGoPlain(*peer)) {
    drops.count(kDropPlainRefused, source);
    packet.setLength(0);
    return;
  } else {
    if (!peer->settled()) {
      peer->header.version = 0;
      switchToPlain(*peer, "plain data came first");
    }
    if (count <= packet.getCapacity()) {
      std::memcpy(packet.getData(), datagram.data(), count);
      packet.setLength(static_cast<uint32_t>(count));
    } else {
      drops.count(kDropTooLong, source);
      packet.setLength(0);
    }
  }

  // Answers a preamble with this side's and sends the records the step produced, before any waiting packet,
  // so that a final handshake flight and application data never share a datagram.
  if (peer->ssl || !peer->headerSent) exchange(*peer);
  if (peer->settled()) flushPending(*peer);
}

int ZenSSLDatagramSocket::send(const ZenDatagramPacket& packet) {
  std::lock_guard<ZenCriticalSection> guard(ioLock);
  checkOpen();
  if (const std::string* reason = findRefusal(ZenPeerAddress(packet.getAddress(), packet.getPort()))) {
    throwSSLError(formatString("DTLS with %s refused: %s", nameOf(packet.getAddress(), packet.getPort()).c_str(),
                               reason->c_str())
                      .c_str());
  }
  const uint64_t now = platform::monotonicClock().wholeSeconds();
  Peer* peer = findPeer(packet.getAddress(), packet.getPort(), now);
  if (!peer) peer = createPeer(packet.getAddress(), packet.getPort(), false, now);
  return sendToPeer(*peer, packet.getData(), packet.getLength());
}

ZenSSLDatagramSocket::Peer* ZenSSLDatagramSocket::findPeer(const ZenInet& address, uint16_t port, uint64_t now) {
  const ZenPeerAddress key(address, port);
  const auto found = std::find_if(peers.begin(), peers.end(), [&](const Peer& peer) { return peer.key == key; });
  if (found == peers.end()) return nullptr;
  if (now <= found->lastActivity + kPeerExpirySeconds) return &*found;
  peers.erase(found);
  return nullptr;
}

ZenSSLDatagramSocket::Peer* ZenSSLDatagramSocket::createPeer(const ZenInet& address, uint16_t port, bool isServer,
                                                             uint64_t now) {
  purgePeers(now);
  if (isServer && static_cast<size_t>(std::count_if(peers.begin(), peers.end(), [](const Peer& peer) {
                    return peer.unsolicited;
                  })) >= kMaxUnsolicitedPeers) {
    return nullptr;
  }
  drops.note(kNoteNewPeer, ZEN_LOG_INFO, formatString("Creating new peer for %s:%hu", nameOf(address).c_str(), port));
  return &peers.emplace_back(address, port, isServer, now);
}

bool ZenSSLDatagramSocket::removePeer(const ZenInet& address, uint16_t port) {
  ZENLOG(ZEN_LOG_DEBUG, "Peer %s:%hu removed", nameOf(address).c_str(), port);
  const ZenPeerAddress key(address, port);
  const auto found = std::find_if(peers.begin(), peers.end(), [&](const Peer& peer) { return peer.key == key; });
  if (found == peers.end()) return false;
  peers.erase(found);
  return true;
}

void ZenSSLDatagramSocket::purgePeers(uint64_t now) {
  peers.remove_if([now](const Peer& peer) { return now > peer.lastActivity + kPeerExpirySeconds; });
}

void ZenSSLDatagramSocket::clearPeers() { peers.clear(); }

bool ZenSSLDatagramSocket::mayGoPlain(const Peer& peer) const { return plainFallback && !isProtected(peer.key); }

bool ZenSSLDatagramSocket::isProtected(const ZenPeerAddress& key) const {
  return std::find(protectedAddresses.begin(), protectedAddresses.end(), key) != protectedAddresses.end();
}

const std::string* ZenSSLDatagramSocket::findRefusal(const ZenPeerAddress& key) const {
  const auto found =
      std::find_if(refusals.begin(), refusals.end(), [&](const auto& refusal) { return refusal.first == key; });
  return found == refusals.end() ? nullptr : &found->second;
}

bool ZenSSLDatagramSocket::isLoggedWait(int error, const char* call) {
  if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return false;
  const std::string line = std::string(call) + " returned " +
                           (error == SSL_ERROR_WANT_WRITE ? "SSL_ERROR_WANT_WRITE" : "SSL_ERROR_WANT_READ");
  drops.note(line.c_str(), ZEN_LOG_DEBUG, line);
  return true;
}

void ZenSSLDatagramSocket::initPeerSSL(Peer& peer) {
  peer.dropSSL();
  clearSSLErrors();
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.getContext()), &SSL_free);
  if (!ssl) throw ZenSSLSocketException();

  ZenSSLCookiePeer cookiePeer;
  cookiePeer.address = peer.address;
  cookiePeer.port = peer.port;
  cookiePeer.ipv6Socket = ipv6;
  ZenSSLContext::setCookiePeer(ssl.get(), cookiePeer);
  // Anyone can make the socket handshake: the library's lines about it follow the summary rule of every drop.
  ZenSSLContext::setInfoLines(ssl.get(), drops, nameOf(peer.address, peer.port));

  BIO* readBio = BIO_new(BIO_s_mem());
  if (!readBio) throwSSLError("Unable to create a new BIO for reading");
  // An empty buffer means "try again", not the end of the stream.
  BIO_set_mem_eof_return(readBio, -1);
  BIO* writeBio = BIO_new(BIO_s_mem());
  if (!writeBio) {
    BIO_free(readBio);
    throwSSLError("Unable to create a new BIO for writing");
  }
  BIO_set_mem_eof_return(writeBio, -1);
  SSL_set_bio(ssl.get(), readBio, writeBio);
  if (peer.isServer) {
    SSL_set_accept_state(ssl.get());
  } else {
    SSL_set_connect_state(ssl.get());
  }
  SSL_set_options(ssl.get(), SSL_OP_COOKIE_EXCHANGE);

  peer.ssl = ssl.release();
  peer.readBio = readBio;
  peer.writeBio = writeBio;
  peer.header.encryption = 1;
  // Settled only once this handshake completes, whatever the peer's preamble claimed.
  peer.header.handshake = 0;
}

int ZenSSLDatagramSocket::sendToPeer(Peer& peer, const uint8_t* bytes, uint32_t length) {
  if (!peer.settled()) {
    const bool queued = length > 0 && queue(peer, bytes, length);
    exchange(peer);
    return queued ? static_cast<int>(length) : 0;
  }
  if (length == 0) {
    transmit(peer);
    return 0;
  }
  if (!peer.header.encryption) return sendDatagram(bytes, length, peer.address, peer.port, kUdp);

  clearSSLErrors();
  const int written = SSL_write(peer.ssl, bytes, static_cast<int>(length));
  if (written != static_cast<int>(length) && !isLoggedWait(SSL_get_error(peer.ssl, written), "Send SSL_write")) {
    throw ZenSSLSocketException(peer.ssl, written);
  }
  transmit(peer);
  return std::max(written, 0);
}

void ZenSSLDatagramSocket::exchange(Peer& peer) {
  const bool wasSettled = peer.settled();
  if (!wasSettled && peer.ssl) handshakeStep(peer, Side::Send);
  transmit(peer);
  if (!wasSettled && peer.settled()) flushPending(peer);
}

void ZenSSLDatagramSocket::transmit(Peer& peer) {
  if (peer.ssl) {
    while (BIO_ctrl_pending(peer.writeBio) > 0) {
      const int count = BIO_read(peer.writeBio, buffer.get(), static_cast<int>(kBufferSize));
      if (count < -1) throw ZenException("Unimplemented operation for BIO_read");
      if (count <= 0) {
        drops.note("Nothing to send", ZEN_LOG_WARNING, "Nothing to send");
        return;
      }
      sendWhole(buffer.get(), static_cast<size_t>(count), peer);
    }
    return;
  }
  if (peer.headerSent) {
    drops.note("Unprocessed", ZEN_LOG_ERROR,
               formatString("Unprocessed ? Won't send anything to %s:%hu", nameOf(peer.address).c_str(), peer.port));
    return;
  }

  peer.header.magic = kMagic;
  peer.header.version = peer.header.version ? 1 : 0;
  peer.header.encryption = peer.header.encryption ? 1 : 0;
  // Each preamble from the peer may make this side send its own: these lines follow the summary rule.
  drops.note("header sent", ZEN_LOG_DEBUG,
             formatString("Header sent to %s:%hu", nameOf(peer.address).c_str(), peer.port));
  drops.note("sent header", ZEN_LOG_DEBUG, peer.header.text());
  const std::array<uint8_t, Header::kSize> preamble = peer.header.bytes();
  sendWhole(preamble.data(), preamble.size(), peer);
  peer.headerSent = true;
  if (!peer.exchangeStarted) peer.exchangeStarted = peer.lastActivity;

  if (!peer.headerReceived) return;
  if (peer.header.encryption) {
    initPeerSSL(peer);
    exchange(peer);
    return;
  }
  ZENLOG(ZEN_LOG_DEBUG, "No handshake sent to %s:%hu", nameOf(peer.address).c_str(), peer.port);
  switchToPlain(peer, "the peer declined DTLS");
  flushPending(peer);
}

void ZenSSLDatagramSocket::sendWhole(const void* bytes, size_t count, Peer& peer) {
  const int sent = sendDatagram(bytes, count, peer.address, peer.port, kDtls);
  if (sent < 0 || static_cast<size_t>(sent) != count) {
    throwSocketError(0, connected ? "Unable to send DTLS data to connected socket"
                                  : "Unable to send DTLS data to disconnected socket");
  }
  peer.lastActivity = platform::monotonicClock().wholeSeconds();
}

bool ZenSSLDatagramSocket::handshakeStep(Peer& peer, Side side) {
  clearSSLErrors();
  const int result = SSL_do_handshake(peer.ssl);
  if (result >= 1) {
    peer.header.handshake = 1;
    peer.handshakeCompleted = true;
    if (side == Side::Send) {
      if (!isProtected(peer.key)) protectedAddresses.push_back(peer.key);
      ZENLOG(ZEN_LOG_DEBUG, "Handshake sent to %s:%hu", nameOf(peer.address).c_str(), peer.port);
      return true;
    }
    ZENLOG(ZEN_LOG_DEBUG, "Handshake received from %s:%hu", nameOf(peer.address).c_str(), peer.port);
    if (!isProtected(peer.key)) protectedAddresses.push_back(peer.key);
    char shared[kSharedCiphersLength];
    if (SSL_get_shared_ciphers(peer.ssl, shared, sizeof shared)) ZENLOG(ZEN_LOG_DEBUG, "Shared ciphers: %s", shared);
    ZENLOG(ZEN_LOG_DEBUG, "Current cipher: %s", SSL_CIPHER_get_name(SSL_get_current_cipher(peer.ssl)));
    return true;
  }
  const char* call = side == Side::Send ? "Send SSL_do_handshake" : "Receive SSL_do_handshake";
  if (isLoggedWait(SSL_get_error(peer.ssl, result), call)) return true;
  const std::string failure = handshakeFailure(peer.ssl);
  if (side == Side::Receive) {
    clearSSLErrors();
    refuse(peer, failure);
    return false;
  }
  const ZenSSLSocketException exception(peer.ssl, result);
  refuse(peer, failure);
  throw exception;
}

void ZenSSLDatagramSocket::refuse(Peer& peer, const std::string& reason) {
  // A refusal is never a reason for plain UDP: the peer goes with its queued packets, which must never leave in
  // clear, and stays refused while this socket lives. Our alert, if any, still tells the peer.
  const ZenInet address = peer.address;
  const uint16_t port = peer.port;
  drops.note((kNoteRefusal + reason).c_str(), ZEN_LOG_ERROR,
             formatString("DTLS handshake with %s:%hu refused, peer dropped: %s", nameOf(address).c_str(), port,
                          reason.c_str()));
  if (peer.ssl) {
    try {
      transmit(peer);
    } catch (const ZenException&) {
      // The alert is a courtesy: the refusal stands without it.
    }
  }
  if (refusals.size() >= kMaxRefusals) refusals.pop_front();
  refusals.emplace_back(peer.key, reason);
  removePeer(address, port);
}

bool ZenSSLDatagramSocket::queue(Peer& peer, const uint8_t* bytes, uint32_t length) {
  if (peer.pending.size() >= kMaxPendingPackets) {
    ZENLOG(ZEN_LOG_WARNING, "Pending list full, packet to %s:%hu dropped", nameOf(peer.address).c_str(), peer.port);
    return false;
  }
  peer.pending.emplace_back(bytes, bytes + length);
  ZENLOG(ZEN_LOG_DEBUG, "Put UDP packet in pending list of %d bytes to %s:%hu", static_cast<int>(length),
         nameOf(peer.address).c_str(), peer.port);
  return true;
}

void ZenSSLDatagramSocket::flushPending(Peer& peer) {
  while (peer.settled() && !peer.pending.empty()) {
    const std::vector<uint8_t> bytes = std::move(peer.pending.front());
    peer.pending.pop_front();
    sendToPeer(peer, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
}

void ZenSSLDatagramSocket::switchToPlain(Peer& peer, const char* reason) {
  peer.dropSSL();
  peer.header.encryption = 0;
  peer.header.handshake = 1;
  drops.note((kNotePlain + std::string(reason)).c_str(), ZEN_LOG_ERROR,
             formatString("Plain UDP with %s:%hu: %s", nameOf(peer.address).c_str(), peer.port, reason));
  if (context.verifiesPeer()) {
    drops.note(kNotePlainDespiteRoot, ZEN_LOG_WARNING,
               formatString("Plain UDP fall-back allowed by the settings although a root certificate is trusted: "
                            "%s:%hu is not protected",
                            nameOf(peer.address).c_str(), peer.port));
  }
}

bool ZenSSLDatagramSocket::receivePreamble(Peer& peer, const Header& received, uint64_t now) {
  drops.note("header received", ZEN_LOG_DEBUG,
             formatString("Header received from %s:%hu", nameOf(peer.address).c_str(), peer.port));
  drops.note("received header", ZEN_LOG_DEBUG, received.text());
  if (!received.encryption && !mayGoPlain(peer)) {
    if (isProtected(peer.key)) {
      drops.count(kDropPlainRefused, nameOf(peer.address, peer.port));
      return true;
    }
    refuse(peer, "the peer declined DTLS");
    return false;
  }
  if (peer.headerReceived) {
    // A second preamble means the peer started again, unless it answers the restart this side made in the
    // same second: restarting on that too would make the two sides restart each other for ever.
    if (now == peer.lastRestart && (received.encryption != 0) == (peer.header.encryption != 0)) {
      drops.note("answers the restart", ZEN_LOG_DEBUG,
                 formatString("Preamble from %s:%hu answers the restart", nameOf(peer.address).c_str(), peer.port));
      return true;
    }
    peer.lastRestart = now;
    peer.headerSent = false;
    peer.dropSSL();
  }
  peer.header = received;
  if (peer.header.encryption) peer.header.handshake = 0;
  peer.headerReceived = true;
  if (!peer.headerSent) return true;
  if (peer.header.encryption) {
    initPeerSSL(peer);
    return true;
  }
  ZENLOG(ZEN_LOG_DEBUG, "No handshake received from %s:%hu", nameOf(peer.address).c_str(), peer.port);
  switchToPlain(peer, "the peer declined DTLS");
  return true;
}

bool ZenSSLDatagramSocket::receiveRecords(Peer& peer, std::span<const uint8_t> datagram, ZenDatagramPacket& packet) {
  packet.setLength(0);
  if (!peer.isServer) {
    // Each one makes the client send a new hello: a server that sends them without end would keep it answering.
    if (isHelloVerifyRequest(datagram) && ++peer.helloVerifyRequests > kMaxHelloVerifyRequests) {
      drops.count(kDropHelloVerifyRequest, nameOf(peer.address, peer.port));
      return false;
    }
    const uint8_t* theirRandom = clientHelloRandom(datagram);
    // Their hello is dropped when this side stays the client: they become the server.
    if (theirRandom && !resolveBothClients(peer, theirRandom)) return true;
  }

  clearSSLErrors();
  const int size = static_cast<int>(datagram.size());
  const int taken = BIO_write(peer.readBio, datagram.data(), size);
  if (taken != size) throwSocketError(0, formatString("Wrong size, received %d, expected %d", taken, size));

  return handshakeStep(peer, Side::Receive);
}

bool ZenSSLDatagramSocket::receiveProtected(Peer& peer, std::span<const uint8_t> datagram, ZenDatagramPacket& packet) {
  packet.setLength(0);
  const std::string source = nameOf(peer.address, peer.port);
  if (!isProtectedRecordDatagram(datagram)) {
    drops.count(kDropBadRecord, source);
    return false;
  }
  clearSSLErrors();
  const int size = static_cast<int>(datagram.size());
  if (BIO_write(peer.readBio, datagram.data(), size) != size) {
    drops.count(kDropFailedRecord, source);
    return false;
  }
  // A packet without room keeps the record in OpenSSL rather than reading into no buffer.
  if (packet.getCapacity() == 0) return true;
  const int result = SSL_read(peer.ssl, packet.getData(), static_cast<int>(packet.getCapacity()));
  if (result > 0) {
    packet.setLength(static_cast<uint32_t>(result));
    return true;
  }
  if (SSL_get_shutdown(peer.ssl) & SSL_RECEIVED_SHUTDOWN) {
    // Authenticated: only this peer ended its session; the socket and its other peers go on.
    const ZenInet address = peer.address;
    const uint16_t port = peer.port;
    drops.note(kNoteClosed, ZEN_LOG_INFO,
               formatString("Close notification from %s:%hu", nameOf(address).c_str(), port));
    removePeer(address, port);
    return false;
  }
  const int error = SSL_get_error(peer.ssl, result);
  // Records that fail authentication are discarded by OpenSSL itself, which then waits for more.
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
  clearSSLErrors();
  drops.count(kDropFailedRecord, source);
  return false;
}

bool ZenSSLDatagramSocket::resolveBothClients(Peer& peer, const uint8_t* theirRandom) {
  std::array<uint8_t, kRandomLength> ourRandom{};
  SSL_get_client_random(peer.ssl, ourRandom.data(), ourRandom.size());
  if (std::memcmp(ourRandom.data(), theirRandom, kRandomLength) >= 0) {
    drops.note("stays the client", ZEN_LOG_DEBUG,
               formatString("Both sides started DTLS with %s:%hu, this side stays the client",
                            nameOf(peer.address).c_str(), peer.port));
    return false;
  }
  drops.note("becomes the server", ZEN_LOG_DEBUG,
             formatString("Both sides started DTLS with %s:%hu, this side becomes the server",
                          nameOf(peer.address).c_str(), peer.port));
  peer.isServer = true;
  initPeerSSL(peer);
  return true;
}
