// A flood of real datagrams at the client's media socket during a call: audio, video, control and DTLS-like
// datagrams and garbage, from the media server's address (through the relay the client takes for its server) and
// from more than a thousand other source ports. Whatever the flood's size, the client writes a bounded number of
// lines (each cause a summary, never a line per datagram), and the summaries' counts add up to the datagrams
// refused.
#include "AudioDatagramPacket.h"
#include "ClockSource.h"
#include "Consultation.h"
#include "ConsultationDoubles.h"
#include "DatagramPreamble.h"
#include "FakeMediaServer.h"
#include "LogCapture.h"
#include "MultiplexDatagramPacket.h"
#include "NetworkFilter.h"
#include "PacketManager.h"
#include "RenderThread.h"
#include "SpoofingRelay.h"
#include "TestSupport.h"
#include "VideoDatagramPacket.h"
#include "VisioClient.h"
#include "ZenSSLDatagramSocket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using consultation::Consultation;
using consultation::ConsultationDoubles;
using consultation::ConsultationRecord;
using consultation::ConsultationSetup;
using consultation::MessagesThread;
using consultation::RenderThread;
using testing_support::FakeMediaServer;
using testing_support::SpoofingRelay;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFloodDatagrams = 100000;
constexpr size_t kSourcePorts = 1000;
// Datagrams each other source port sends before it closes.
constexpr uint32_t kPerSourcePort = 40;
constexpr uint32_t kBurst = 32;
// Bytes the client may have waiting before the next burst: far below its receive buffer, so no datagram is lost.
constexpr uint64_t kQueueRoom = 64 * 1024;
// "A few dozen": each of the two dozen or so causes its first line and a summary.
constexpr size_t kMostLinesOfTheFlood = 60;
constexpr size_t kMostLinesPerCause = 2;
constexpr uint32_t kReceiveChunk = 1500;

// The system's monotonic clock, which a test can hold still for a while: held, it stands at the time it was held;
// released, it goes on from there, behind the system's by the time it was held. It never jumps, so nothing times out
// for the time it stood still.
class HoldableClock final : public platform::ClockSource {
 public:
  Duration now() const override {
    std::lock_guard guard(lock);
    return held ? heldAt : system().now() - behind;
  }
  void hold() {
    std::lock_guard guard(lock);
    heldAt = system().now() - behind;
    held = true;
  }
  void release() {
    std::lock_guard guard(lock);
    behind = system().now() - heldAt;
    held = false;
  }
  // The system's time again.
  void restart() {
    std::lock_guard guard(lock);
    behind = Duration::zero();
    held = false;
  }

 protected:
  std::chrono::steady_clock::duration longestWait(Duration deadline) const override {
    constexpr std::chrono::milliseconds kLookAgain{1};
    const Duration left = deadline - now();
    return left <= Duration::zero() ? std::chrono::steady_clock::duration::zero()
                                    : std::min<std::chrono::steady_clock::duration>(left, kLookAgain);
  }

 private:
  mutable std::mutex lock;
  bool held = false;
  Duration heldAt{};
  Duration behind{};
};

// One for the process: a thread may still be in a wait on it when the system's clock is put back in force.
HoldableClock& floodClock() {
  static HoldableClock clock;
  return clock;
}

// Puts the flood's clock in force, at the system's time, while it lives.
class ClockInForce {
 public:
  ClockInForce() {
    floodClock().restart();
    platform::setMonotonicClock(&floodClock());
  }
  ~ClockInForce() { platform::setMonotonicClock(nullptr); }
  ClockInForce(const ClockInForce&) = delete;
  ClockInForce& operator=(const ClockInForce&) = delete;
};

// A cheap, well-spread sequence of numbers for the index-th datagram.
class FloodNumbers {
 public:
  explicit FloodNumbers(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(mixed ^ (mixed >> 31));
  }
  uint32_t below(uint32_t bound) { return next() % bound; }
  Bytes bytes(size_t count) {
    Bytes made(count);
    for (uint8_t& byte : made) byte = static_cast<uint8_t>(next());
    return made;
  }

 private:
  uint64_t state;
};

// A whole media packet of version 1 as a sender builds it, with a payload of noise.
template <class Packet>
Bytes mediaDatagram(FloodNumbers& numbers, size_t payload, const std::function<void(Packet&)>& fill) {
  Bytes buffer(kReceiveChunk);
  Packet packet(buffer.data(), static_cast<uint32_t>(buffer.size()));
  packet.setNumber(numbers.below(65536));
  fill(packet);
  const Bytes noise = numbers.bytes(payload);
  std::memcpy(packet.getPayload(), noise.data(), noise.size());
  packet.setLength(packet.headerLength() + static_cast<uint32_t>(noise.size()));
  buffer.resize(packet.getLength());
  return buffer;
}

// The index-th datagram of the flood, each kind in turn. A datagram from another source port never opens an
// exchange of its own: a preamble from there offers plain UDP. In plain UDP no preamble is sent at all (plain UDP
// has nothing to stop one from restarting the exchange: that is what DTLS is for).
Bytes floodDatagram(uint32_t index, bool plainUdp, bool fromServer) {
  FloodNumbers numbers(index);
  // The sources take turns: each gets every kind.
  const uint32_t turn = index / 2;
  switch (turn % 10) {
    case 0:
    case 1:
      return mediaDatagram<AudioDatagramPacketV1NoFragment>(numbers, 1 + numbers.below(300),
                                                            [](AudioDatagramPacketV1NoFragment&) {});
    case 2:
    case 3:
      return mediaDatagram<VideoDatagramPacketV1NoFragment>(numbers, 1 + numbers.below(1100),
                                                            [&](VideoDatagramPacketV1NoFragment& packet) {
                                                              packet.setPort(static_cast<uint8_t>(numbers.below(4)));
                                                              packet.setFlags(static_cast<uint8_t>(numbers.below(8)));
                                                            });
    case 4: {
      // A fragment of a video packet that never comes whole.
      Bytes fragment = numbers.bytes(6 + numbers.below(1190));
      fragment[0] = numbers.below(2) ? 0x1D : 0x19;
      return fragment;
    }
    case 5: {
      Bytes invalid = FakeMediaServer::faultBytes(FakeMediaServer::Fault::BadFirstByte);
      const Bytes tail = numbers.bytes(numbers.below(64));
      invalid.insert(invalid.end(), tail.begin(), tail.end());
      return invalid;
    }
    case 6: {
      // A control datagram of noise, or one of the malformed ones a receiver must drop.
      static const FakeMediaServer::Fault kFaults[] = {
          FakeMediaServer::Fault::UnknownId, FakeMediaServer::Fault::Truncated, FakeMediaServer::Fault::OversizedCount};
      if (numbers.below(2)) return FakeMediaServer::faultBytes(kFaults[numbers.below(3)]);
      Bytes control = numbers.bytes(1 + numbers.below(200));
      control[0] = 0x10;
      return control;
    }
    case 7:
      // A media header cut short.
      return {static_cast<uint8_t>(numbers.below(2) ? 0x11 : 0x12), static_cast<uint8_t>(numbers.next())};
    case 8: {
      Bytes dtls = testing_support::spoofedDatagram(turn / 10);
      if (!testing_support::isPreamble(dtls)) return dtls;
      if (plainUdp) return numbers.bytes(8);
      return fromServer ? dtls : testing_support::preamble(1, 0, 1);
    }
    default:
      return numbers.bytes(1 + numbers.below(1400));
  }
}

// A UDP socket on the client's loopback address at a port of its own, which sends to the client.
class SourcePort {
 public:
  explicit SourcePort(const sockaddr_in6& client) : client(client), descriptor(::socket(AF_INET6, SOCK_DGRAM, 0)) {
    sockaddr_in6 local = client;
    local.sin6_port = 0;
    int dualStack = 0;
    ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
    socklen_t length = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0) bound = ntohs(local.sin6_port);
  }
  ~SourcePort() { ::close(descriptor); }
  SourcePort(const SourcePort&) = delete;
  SourcePort& operator=(const SourcePort&) = delete;

  // 0 when the socket could not be bound.
  uint16_t port() const { return bound; }
  bool send(const Bytes& bytes) const {
    return ::sendto(descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
                    sizeof client) == static_cast<ssize_t>(bytes.size());
  }

 private:
  sockaddr_in6 client;
  int descriptor;
  uint16_t bound = 0;
};

// What the log's summaries say: each cause's count, and how many lines gave it. Drop summaries name their cause;
// a line noted for itself ("Creating new peer for ...", with "(and N more since the last report)" after it when
// it stands for more) is told by its opening words.
struct FloodSummaries {
  std::map<std::string, uint64_t> counts;
  std::map<std::string, size_t> lines;
};

const std::vector<std::pair<std::string, std::string>> kNotedLines = {
    {"Creating new peer for ", "new peer"},
    {"DTLS handshake with ", "refused handshake"},
    {"Plain UDP with ", "plain UDP"},
    {"Plain UDP fall-back allowed by the settings although", "plain UDP despite a root"},
    {"Unable to fill ", "longer than the sample"},
    {"Dropped a received ", "longer than the decoder's input"},
    {"Failed to decompress XviD frame", "undecodable XviD frame"},
    {"Refused an XviD stream of ", "XviD stream of another size"},
    {"Error in MCU client: 30 ", "error 30"},
    {"Dropping packet ", "packet overwritten in the receive ring"},
    {"Dropping the fragments of packet ", "fragments overwritten in the receive ring"},
    {"Receive ring too small to join packet ", "receive ring too small"},
};

// The port of a summary's source when it is an address ("127.0.0.1:4000", maybe followed by ", ..." or ": ...").
std::optional<uint16_t> portOfSource(const std::string& source) {
  if (source.empty() || !(std::isdigit(static_cast<unsigned char>(source[0])) || source[0] == ':')) return std::nullopt;
  const size_t end = std::min(source.find(", "), source.find(": "));
  const std::string address = source.substr(0, end);
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return std::nullopt;
  return static_cast<uint16_t>(std::stoul(address.substr(colon + 1)));
}

// The summaries of the lines; a drop summary whose last source is an address counts only when fromTheFlood takes
// its port (the doubles in this process count with the same causes).
FloodSummaries floodSummaries(const std::vector<std::string>& lines,
                              const std::function<bool(uint16_t port)>& fromTheFlood) {
  static const std::string kDropped = "Dropped ";
  static const std::string kSince = " since the last report: ";
  static const std::string kLastFrom = " (last from ";
  static const std::string kMore = " (and ";
  FloodSummaries found;
  for (const std::string& line : lines) {
    const size_t since = line.find(kSince);
    const size_t source = line.rfind(kLastFrom);
    if (line.rfind(kDropped, 0) == 0 && since != std::string::npos && source != std::string::npos && source > since) {
      const std::optional<uint16_t> port = portOfSource(line.substr(source + kLastFrom.size()));
      if (port && !fromTheFlood(*port)) continue;
      const std::string cause = line.substr(since + kSince.size(), source - since - kSince.size());
      found.counts[cause] += std::stoull(line.substr(kDropped.size()));
      ++found.lines[cause];
      continue;
    }
    const auto noted = [&](const std::string& cause) {
      const size_t more = line.rfind(kMore);
      const bool summary = more != std::string::npos && line.ends_with(" more since the last report)");
      found.counts[cause] += summary ? 1 + std::stoull(line.substr(more + kMore.size())) : 1;
      ++found.lines[cause];
    };
    if (line.find(" audio packets in queue") != std::string::npos) {
      noted("audio queue emptied");
      continue;
    }
    for (const auto& [start, cause] : kNotedLines) {
      if (line.rfind(start, 0) != 0) continue;
      noted(cause);
      break;
    }
  }
  return found;
}

uint64_t countOf(const FloodSummaries& summaries, const std::string& cause) {
  const auto found = summaries.counts.find(cause);
  return found == summaries.counts.end() ? 0 : found->second;
}

struct FloodRow {
  const char* name;
  bool dtls;
};

void PrintTo(const FloodRow& row, std::ostream* out) { *out << row.name; }

class MediaFloodTest : public testing::TestWithParam<FloodRow> {
 protected:
  MediaFloodTest() : doubles(setup()), relay(doubles.mediaRelay()) { VisioClient::setFilterFactory(nullptr); }

  // In force from before the doubles start until they have stopped.
  ClockInForce clockInForce;

  static ConsultationSetup setup() {
    ConsultationSetup chosen;
    chosen.dtls = GetParam().dtls;
    chosen.plainUdpFallback = !GetParam().dtls;
    chosen.mediaRelay = true;
    chosen.whiteboardHost = WB_TEST_HOST;
    return chosen;
  }

  // What the flood sent and what its datagrams should be counted as.
  struct Sent {
    uint64_t datagrams = 0;
    std::set<uint16_t> sourcePorts;
    uint64_t fromOtherPorts = 0;
    uint64_t emptyFromServer = 0;
    uint64_t tooLongFromServer = 0;
    uint64_t invalidFirstByteFromServer = 0;
    uint64_t kernelDrops = 0;
  };

  // Waits until the client's queue holds at most the bytes given, so that the flood never outruns its receive
  // buffer.
  bool waitForTheClient(uint64_t queued) {
    return testing_support::waitUntil(
        [&] {
          const std::optional<SpoofingRelay::ClientQueue> queue = relay.clientQueue();
          return queue && queue->queued <= queued;
        },
        Consultation::kWait);
  }

  // Sends the flood in bursts, half from the server's address and half from the other source ports, each of which
  // sends its share and closes; returns once the client has read it all.
  bool flood(Sent& sent) {
    const std::optional<sockaddr_in6> client = relay.knownClient();
    const std::optional<SpoofingRelay::ClientQueue> queueBefore = relay.clientQueue();
    if (!client || !queueBefore) return false;
    const bool plainUdp = !GetParam().dtls;
    std::unique_ptr<SourcePort> source;
    uint32_t fromThisPort = 0;
    for (uint32_t index = 0; index < kFloodDatagrams || sent.sourcePorts.size() < kSourcePorts; ++index) {
      const bool fromServer = index % 2 == 0;
      const Bytes datagram = floodDatagram(index, plainUdp, fromServer);
      if (fromServer) {
        if (!relay.sendToClient(datagram)) return false;
        if (datagram.empty()) ++sent.emptyFromServer;
        if (datagram.size() > kReceiveChunk + 1) ++sent.tooLongFromServer;
        if (!datagram.empty() && datagram.size() <= kReceiveChunk && isInvalidFirstByte(datagram[0]))
          ++sent.invalidFirstByteFromServer;
      } else {
        if (!source || fromThisPort == kPerSourcePort) {
          source.reset();
          source = std::make_unique<SourcePort>(*client);
          if (source->port() == 0) return false;
          sent.sourcePorts.insert(source->port());
          fromThisPort = 0;
        }
        if (!source->send(datagram)) return false;
        ++fromThisPort;
        ++sent.fromOtherPorts;
      }
      ++sent.datagrams;
      if ((index + 1) % kBurst == 0 && !waitForTheClient(kQueueRoom)) return false;
    }
    if (!waitForTheClient(0)) return false;
    const std::optional<SpoofingRelay::ClientQueue> queueAfter = relay.clientQueue();
    if (!queueAfter) return false;
    sent.kernelDrops = queueAfter->drops - queueBefore->drops;
    return true;
  }

  static bool isInvalidFirstByte(uint8_t byte) {
    constexpr uint8_t kVideoFragment = first_byte::compose(DatagramType::Video, true, true, 1);
    return first_byte::withMoreFragments(byte) != kVideoFragment && !first_byte::isValid(byte);
  }

  // The counts of the flood's datagrams the socket and the filter refused, and what they should add up to: every
  // datagram from another port is refused once, by the socket or by the filter, and so are the server's empty ones
  // (and in plain UDP its oversized ones, and those the packet layer finds of no known version and type).
  struct Accounts {
    std::vector<std::pair<uint64_t, uint64_t>> countedAndRefused;
  };
  Accounts accountsOf(const FloodSummaries& summaries, const Sent& sent) const {
    const uint64_t bySocket = countOf(summaries, ZenSSLDatagramSocket::kDropTooManyPeers) +
                              countOf(summaries, ZenSSLDatagramSocket::kDropEmpty);
    if (GetParam().dtls) {
      return {
          {{bySocket + countOf(summaries, ZenSSLDatagramSocket::kDropRefusedPeer) +
                countOf(summaries, ZenSSLDatagramSocket::kDropPlainRefused) + countOf(summaries, "refused handshake"),
            sent.fromOtherPorts + sent.emptyFromServer}}};
    }
    return {{{bySocket + countOf(summaries, ZenSSLDatagramSocket::kDropTooLong) +
                  countOf(summaries, NetworkFilter::kDropOtherSender),
              sent.fromOtherPorts + sent.emptyFromServer + sent.tooLongFromServer},
             {countOf(summaries, PacketManager::kDropInvalidFirstByte), sent.invalidFirstByteFromServer}}};
  }

  FloodSummaries summariesOf(const std::vector<std::string>& lines, size_t from, size_t to, const Sent& sent) const {
    const uint16_t server = relay.port();
    return floodSummaries(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                 lines.begin() + static_cast<std::ptrdiff_t>(std::min(to, lines.size()))),
        [&](uint16_t port) { return port == server || sent.sourcePorts.count(port) > 0; });
  }

  ConsultationDoubles doubles;
  SpoofingRelay& relay;
};

TEST_P(MediaFloodTest, AFloodOfRealDatagramsWritesAFewSummariesThatAddUpToWhatWasRefused) {
  testing_support::LogCapture log;
  // The summaries' intervals run on the monotonic clock: held still during the flood, so that the lines it writes
  // do not depend on how fast the machine reads it.
  HoldableClock& clock = floodClock();
  Sent sent;
  size_t floodStart = 0;
  size_t floodEnd = 0;
  size_t summariesEnd = 0;
  Consultation consultation(doubles);
  consultation.setMediaStep("flood", [&](MessagesThread&, const RenderThread&) {
    floodStart = log.lines().size();
    clock.hold();
    const bool flooded = flood(sent);
    floodEnd = log.lines().size();
    clock.release();
    if (!flooded) return false;
    // The summaries of what the first lines left unlogged come an interval later.
    const bool summarised = testing_support::waitUntil(
        [&] {
          const Accounts accounts = accountsOf(summariesOf(log.lines(), floodStart, SIZE_MAX, sent), sent);
          return std::all_of(accounts.countedAndRefused.begin(), accounts.countedAndRefused.end(),
                             [](const auto& account) { return account.first >= account.second; });
        },
        Consultation::kWait);
    summariesEnd = log.lines().size();
    return summarised;
  });
  const ConsultationRecord record = consultation.run();
  ASSERT_EQ(record.failedStep, "");

  const std::vector<std::string> lines = log.lines();
  const FloodSummaries summaries = summariesOf(lines, floodStart, summariesEnd, sent);
  std::printf(
      "%s: %llu datagrams from %zu source ports and the server's address: %zu lines during the flood, %zu "
      "until its summaries\n",
      GetParam().name, static_cast<unsigned long long>(sent.datagrams), sent.sourcePorts.size(), floodEnd - floodStart,
      summariesEnd - floodStart);
  for (const auto& [cause, count] : summaries.counts)
    std::printf("  %s: %llu in %zu lines\n", cause.c_str(), static_cast<unsigned long long>(count),
                summaries.lines.count(cause) ? summaries.lines.at(cause) : 0);

  EXPECT_GE(sent.datagrams, kFloodDatagrams);
  EXPECT_GE(sent.sourcePorts.size(), kSourcePorts);
  EXPECT_EQ(sent.kernelDrops, 0u);
  // A few dozen lines: each cause its first line during the flood and a summary after it.
  EXPECT_LE(summariesEnd - floodStart, kMostLinesOfTheFlood);
  for (const auto& [cause, count] : summaries.lines) EXPECT_LE(count, kMostLinesPerCause) << cause;
  for (const auto& [counted, refused] : accountsOf(summaries, sent).countedAndRefused) EXPECT_EQ(counted, refused);
}

INSTANTIATE_TEST_SUITE_P(Transports, MediaFloodTest,
                         testing::Values(FloodRow{"plain UDP", false}, FloodRow{"DTLS", true}),
                         [](const testing::TestParamInfo<FloodRow>& row) {
                           return std::string(row.param.dtls ? "Dtls" : "PlainUdp");
                         });

}  // namespace
