// The DTLS datagram socket's receive path, between two real sockets of ours over loopback (a test CA signs both
// sides' certificate): A, the socket under test, and B, its peer. Every datagram goes through the target, which
// forwards, drops, cuts, duplicates or reorders it as the input says, and can inject datagrams of its own to A from
// the address A knows B by. So A meets preambles and DTLS records whole, cut, repeated and out of order, as client
// (it sends first), as server (B sends first) or both (both send first, and the ClientHello randoms decide), and
// time-outs driven by the fake clock.
//
// Byte 0: bit 0, A sends first; bit 1, B sends first (A when neither); bit 2, both sockets may fall back to plain
// UDP although their context trusts the CA. Then operations, one byte each with what it reads after it; at the end
// everything left in flight is delivered for a few rounds. Only ZenException may come out of the socket, and every
// packet A hands over must be a payload B sent (through DTLS, or in clear where the fall-back is allowed) or, once A
// talks plain UDP, a whole datagram that reached it. A never sends B anything in clear (neither data nor a preamble
// declining DTLS) without the fall-back, nor once it has sent B application data through DTLS; once A refused B,
// nothing more leaves A for B.
#include "FakeClock.h"
#include "FuzzSupport.h"
#include "ScratchFile.h"
#include "TestPki.h"
#include "ZenException.h"
#include "ZenSSLContext.h"
#include "ZenSSLDatagramSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

namespace {

using fuzz_support::Bytes;

enum Operation : uint8_t {
  kForwardToB,
  kForwardToA,
  kDrop,
  kCut,
  kSwap,
  kDuplicate,
  kInject,
  kSendFromA,
  kSendFromB,
  kAdvanceClock,
  kOperations,
};

constexpr size_t kMaxOperations = 64;
constexpr int kFinalRounds = 24;
constexpr uint32_t kPacketCapacity = 2048;

// One context for both sides: it has the CA and a certificate, so it verifies its peer in either role.
ZenSSLContext& context() {
  static ZenSSLContext* made = [] {
    const testing_support::TestCredential ca = testing_support::TestPki::makeCa("Fuzz Root");
    const testing_support::TestCredential leaf = testing_support::TestPki::makeLeaf(ca, "fuzz");
    static const fuzz_support::ScratchFile folderMarker("pki");
    const std::filesystem::path folder = folderMarker.path() + "-files";
    std::filesystem::create_directories(folder);
    const auto caFiles = ca.writeTo(folder, "ca");
    const auto leafFiles = leaf.writeTo(folder, "leaf");
    ZenSSLContext* context = ZenSSLContext::create();
    context->setProtocol(ZEN_PROTOCOL_DTLS);
    context->setCiphers(ZEN_CIPHER_DEFAULT);
    context->useCertificateFiles(leafFiles.certificate.string(), leafFiles.key.string());
    context->loadCAFile(caFiles.certificate.string());
    std::filesystem::remove_all(folder);
    return context;
  }();
  return *made;
}

testing_support::FakeClock& fakeClock() {
  static testing_support::ScopedFakeClock clock;
  return *clock;
}

const ZenInet& loopback() {
  static const ZenInet address(std::string("127.0.0.1"));
  return address;
}

// A plain UDP socket on loopback that never blocks: the relay's end towards one side.
class RawSocket {
 public:
  RawSocket() : m_descriptor(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    FUZZ_REQUIRE(m_descriptor >= 0);
    sockaddr_in address = addressOf(0);
    FUZZ_REQUIRE(bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    socklen_t length = sizeof address;
    FUZZ_REQUIRE(getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    m_port = ntohs(address.sin_port);
  }
  ~RawSocket() { close(m_descriptor); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  uint16_t port() const { return m_port; }

  void sendTo(uint16_t port, const Bytes& bytes) const {
    const sockaddr_in address = addressOf(port);
    sendto(m_descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }

  // Every datagram waiting, oldest first.
  void drainInto(std::deque<Bytes>& queue) const {
    Bytes buffer(ZenSSLDatagramSocket::kBufferSize);
    for (;;) {
      const ssize_t count = recv(m_descriptor, buffer.data(), buffer.size(), 0);
      if (count < 0) return;
      queue.emplace_back(buffer.begin(), buffer.begin() + count);
    }
  }

 private:
  static sockaddr_in addressOf(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int m_descriptor;
  uint16_t m_port = 0;
};

// The operations' bytes, read in order; zeros once they run out.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool done() const { return m_position >= m_size; }
  uint8_t next() { return m_position < m_size ? m_data[m_position++] : 0; }
  Bytes take(size_t count) {
    count = std::min(count, m_size - std::min(m_position, m_size));
    Bytes bytes(m_data + m_position, m_data + m_position + count);
    m_position += count;
    return bytes;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_position = 0;
};

class Exchange {
 public:
  explicit Exchange(bool fallback)
      : m_fallback(fallback),
        m_a(0, context(), false, fallback),
        m_b(0, context(), false, fallback),
        m_aPort(portOf(m_a)),
        m_bPort(portOf(m_b)) {}

  // A knows B by the relay's end towards A, and B knows A by the other end. A side that sends first connects
  // and is the DTLS client; a side that first hears from its peer is the server.
  void start(bool aFirst, bool bFirst) {
    if (aFirst) {
      m_a.connect(loopback(), m_towardsA.port());
      sendFromA();
    }
    if (bFirst) {
      m_b.connect(loopback(), m_towardsB.port());
      sendFromB();
    }
    settle();
  }

  void run(Operation operation, Script& script) {
    switch (operation) {
      case kForwardToB:
        forward(m_toB, m_towardsB, m_bPort, SIZE_MAX);
        break;
      case kForwardToA:
        forward(m_toA, m_towardsA, m_aPort, SIZE_MAX);
        break;
      case kDrop:
        if (auto& queue = script.next() & 1 ? m_toA : m_toB; !queue.empty()) queue.pop_front();
        break;
      case kCut: {
        const bool toA = script.next() & 1;
        const size_t keep = script.next();
        if (toA) {
          forward(m_toA, m_towardsA, m_aPort, keep);
        } else {
          forward(m_toB, m_towardsB, m_bPort, keep);
        }
        break;
      }
      case kSwap:
        if (auto& queue = script.next() & 1 ? m_toA : m_toB; queue.size() >= 2) std::swap(queue[0], queue[1]);
        break;
      case kDuplicate:
        if (auto& queue = script.next() & 1 ? m_toA : m_toB; !queue.empty()) queue.push_front(queue.front());
        break;
      case kInject: {
        const Bytes bytes = script.take(script.next() * 4u);
        m_towardsA.sendTo(m_aPort, bytes);
        m_reachedA.push_back(bytes);
        break;
      }
      case kSendFromA:
        sendFromA();
        break;
      case kSendFromB:
        sendFromB();
        break;
      default:
        fakeClock().advance(std::chrono::seconds(script.next() % 40));
        guarded([&] { m_a.isAvailable(0); });
        guarded([&] { m_b.isAvailable(0); });
        break;
    }
    settle();
  }

  // Delivers everything in flight, as a sound network would, for a few rounds.
  void finish() {
    for (int round = 0; round < kFinalRounds && !(m_toA.empty() && m_toB.empty()); ++round) {
      while (!m_toB.empty()) forward(m_toB, m_towardsB, m_bPort, SIZE_MAX);
      while (!m_toA.empty()) forward(m_toA, m_towardsA, m_aPort, SIZE_MAX);
      settle();
    }
  }

 private:
  // The socket may refuse a peer or fail a send: that is a ZenException, which ends nothing here.
  template <typename Action>
  static void guarded(Action&& action) {
    try {
      action();
    } catch (const ZenException&) {
    }
  }

  void forward(std::deque<Bytes>& queue, const RawSocket& from, uint16_t to, size_t keep) {
    if (queue.empty()) return;
    Bytes bytes = std::move(queue.front());
    queue.pop_front();
    if (bytes.size() > keep) bytes.resize(keep);
    from.sendTo(to, bytes);
    if (to == m_aPort) m_reachedA.push_back(std::move(bytes));
  }

  void sendFromA() {
    const std::string payload = "from A #" + std::to_string(m_sent++);
    send(m_a, m_towardsA.port(), payload);
  }

  void sendFromB() {
    const std::string payload = "from B #" + std::to_string(m_sent++);
    m_sentByB.emplace_back(payload.begin(), payload.end());
    send(m_b, m_towardsB.port(), payload);
  }

  static void send(ZenSSLDatagramSocket& socket, uint16_t port, const std::string& payload) {
    ZenDatagramPacket packet(loopback(), port, static_cast<uint32_t>(payload.size()));
    packet.setData(payload.data(), static_cast<uint32_t>(payload.size()), 0);
    guarded([&] { socket.send(packet); });
  }

  // Takes what each side has to receive and what each sent, until nothing moves.
  void settle() {
    bool moved = true;
    while (moved) {
      const bool aReceived = receiveAll(m_a, true);
      const bool bReceived = receiveAll(m_b, false);
      moved = aReceived || bReceived;
      const size_t fromA = m_toB.size();
      m_towardsA.drainInto(m_toB);
      for (size_t index = fromA; index < m_toB.size(); ++index) checkFromA(m_toB[index]);
      m_towardsB.drainInto(m_toA);
      if (!m_refusedB && m_a.refusalOf(ZenPeerAddress(loopback(), m_towardsA.port()))) m_refusedB = true;
    }
  }

  static bool isDtlsRecord(const Bytes& bytes) {
    return bytes.size() >= 13 && bytes[0] >= 20 && bytes[0] <= 23 && bytes[1] == 0xFE;
  }

  // What A sends B: nothing after a refusal, and nothing in clear where it may not.
  void checkFromA(const Bytes& datagram) {
    FUZZ_REQUIRE(!m_refusedB);
    const bool preamble = ZenSSLDatagramSocket::Header::parse(datagram).has_value();
    const bool inClear = preamble ? datagram[5] == 0 : !isDtlsRecord(datagram);
    FUZZ_REQUIRE(!inClear || (m_fallback && !m_sentApplicationData));
    // Only a completed handshake lets A send application data.
    if (!preamble && datagram[0] == 23) m_sentApplicationData = true;
  }

  bool receiveAll(ZenSSLDatagramSocket& socket, bool isA) {
    bool any = false;
    for (int guard = 0; guard < 64; ++guard) {
      bool available = false;
      guarded([&] { available = socket.isAvailable(0); });
      if (!available) break;
      any = true;
      ZenDatagramPacket packet(kPacketCapacity);
      guarded([&] { socket.receive(packet); });
      FUZZ_REQUIRE(packet.getLength() <= packet.getCapacity());
      if (isA && packet.getLength() > 0) requireFromB(packet);
    }
    return any;
  }

  void requireFromB(const ZenDatagramPacket& packet) const {
    const Bytes delivered(packet.getData(), packet.getData() + packet.getLength());
    const auto same = [&](const Bytes& sent) { return sent == delivered; };
    FUZZ_REQUIRE(std::any_of(m_sentByB.begin(), m_sentByB.end(), same) ||
                 (m_fallback && std::any_of(m_reachedA.begin(), m_reachedA.end(), same)));
  }

  static uint16_t portOf(const ZenSSLDatagramSocket& socket) {
    ZenInet address;
    uint16_t port = 0;
    ZenSocketBase::readLocalAddress(socket.getDescriptor(), address, port);
    return port;
  }

  const bool m_fallback;
  bool m_refusedB = false;
  bool m_sentApplicationData = false;
  ZenSSLDatagramSocket m_a;
  ZenSSLDatagramSocket m_b;
  const uint16_t m_aPort;
  const uint16_t m_bPort;
  RawSocket m_towardsA;  // sends to A what B sent; A's datagrams arrive here
  RawSocket m_towardsB;  // sends to B what A sent; B's datagrams arrive here
  std::deque<Bytes> m_toA;
  std::deque<Bytes> m_toB;
  std::vector<Bytes> m_sentByB;
  std::vector<Bytes> m_reachedA;  // as forwarded (cut or not) or injected
  int m_sent = 0;
};

Bytes script(uint8_t mode, std::initializer_list<uint8_t> operations) {
  Bytes bytes{mode};
  bytes.insert(bytes.end(), operations);
  return bytes;
}

// Every flight of a handshake forwarded, one datagram per operation (a forward with nothing in flight does
// nothing), then a payload each way: the association is established.
Bytes established(uint8_t mode) {
  Bytes bytes{mode};
  for (int round = 0; round < 14; ++round) bytes.insert(bytes.end(), {kForwardToB, kForwardToA});
  bytes.insert(bytes.end(), {kSendFromA, kSendFromB, kForwardToB, kForwardToA});
  return bytes;
}

// A datagram injected to A: the count of 4-byte words, then the words.
void inject(Bytes& script, const Bytes& datagram) {
  script.push_back(kInject);
  script.push_back(static_cast<uint8_t>(datagram.size() / 4));
  script.insert(script.end(), datagram.begin(), datagram.end());
}

// A DTLS 1.2 record of 28 bytes: the header (type, version, epoch, sequence number, length) and 15 bytes of body,
// which no key of the association authenticates.
Bytes record(uint8_t type, uint16_t version, uint16_t epoch, uint16_t length = 15) {
  const auto high = [](uint16_t value) { return static_cast<uint8_t>(value >> 8); };
  const auto low = [](uint16_t value) { return static_cast<uint8_t>(value); };
  Bytes bytes{type, high(version), low(version), high(epoch), low(epoch), 0, 0, 0, 0, 0, 9, high(length), low(length)};
  bytes.resize(28, 0x5A);
  return bytes;
}

// Once the handshake is complete, what reaches A from B's address: preambles, plain data and records that are
// stale, malformed or forged; then B's next payload, which must still come through.
Bytes establishedThenInjected(uint8_t mode) {
  Bytes bytes = established(mode);
  constexpr uint16_t kDtls12 = 0xFEFD;
  inject(bytes, {'Z', 'E', 'N', 'S', 1, 1, 0, 0});
  inject(bytes, {'Z', 'E', 'N', 'S', 0, 0, 1, 0});
  inject(bytes, {'p', 'l', 'a', 'i', 'n', ' ', 'd', 'a'});
  inject(bytes, {});
  inject(bytes, record(23, kDtls12, 1));
  inject(bytes, record(21, kDtls12, 1));
  inject(bytes, record(22, kDtls12, 1));
  inject(bytes, record(23, kDtls12, 0));
  inject(bytes, record(23, 0xFEFF, 1));
  inject(bytes, record(23, kDtls12, 1, 200));
  // A whole record of 3 bytes followed by a cut one.
  inject(bytes, record(23, kDtls12, 1, 3));
  bytes.insert(bytes.end(), {kSendFromB, kForwardToA});
  return bytes;
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"a_client", script(1, {})},
      {"a_server", script(2, {})},
      {"both_first", script(3, {})},
      {"a_client_data_both_ways", script(1, {kForwardToB, kForwardToA, kSendFromA, kSendFromB})},
      {"hello_cut", script(1, {kForwardToB, kForwardToA, kCut, 0, 40})},
      {"flight_reordered", script(2, {kForwardToA, kForwardToB, kForwardToA, kSwap, 1, kForwardToA})},
      {"flight_duplicated", script(3, {kDuplicate, 0, kDuplicate, 1, kForwardToA, kForwardToB})},
      {"preamble_lost_then_time_out", script(1, {kDrop, 0, kAdvanceClock, 3, kAdvanceClock, 3})},
      {"injected_preamble_and_record", script(2, {kInject, 2, 'Z', 'E', 'N', 'S', 1, 1, 0, 0, kInject, 4, 22, 0xFE,
                                                  0xFD,    0, 0,   0,   0,   0,   0, 0, 0, 0, 0,       1, 0,  0})},
      {"refused_for_silence", script(1, {kDrop, 0, kAdvanceClock, 3, kSendFromA, kAdvanceClock, 3})},
      {"fallback_for_silence", script(5, {kDrop, 0, kAdvanceClock, 3, kSendFromA, kAdvanceClock, 3})},
      {"established_then_plain_and_declining_preamble",
       script(5, {kForwardToB, kForwardToA, kSendFromA, kSendFromB, kInject, 2, 'p', 'l', 'a', 'i', 'n', ' ', 'd', 'a',
                  kInject, 2, 'Z', 'E', 'N', 'S', 0, 0, 1, 0, kSendFromA, kAdvanceClock, 3})},
      {"handshake_done_a_client_then_injected", establishedThenInjected(1)},
      {"handshake_done_a_server_then_injected", establishedThenInjected(2)},
      {"handshake_done_with_fallback_then_injected", establishedThenInjected(5)},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fakeClock().advance(std::chrono::minutes(1));  // no peer of an earlier input is in force
  Script script(data + 1, size - 1);
  Exchange exchange((data[0] & 4) != 0);
  const bool bFirst = (data[0] & 2) != 0;
  exchange.start((data[0] & 1) != 0 || !bFirst, bFirst);
  for (size_t step = 0; step < kMaxOperations && !script.done(); ++step)
    exchange.run(static_cast<Operation>(script.next() % kOperations), script);
  exchange.finish();
  return 0;
}
