// A DTLS consultation whose media server is spoofed: the client reaches the server through a relay that records
// every datagram the client sends, and that sends datagrams of its own to the client from the server's address
// while the media flow. Nothing unauthenticated may change the association: no new handshake, nothing sent in
// clear, nothing spoofed delivered, and the media go on.
#include "Consultation.h"
#include "ConsultationDoubles.h"
#include "DatagramPreamble.h"
#include "FakeMediaServer.h"
#include "LogCapture.h"
#include "MCUPresent.h"
#include "MessagesThread.h"
#include "RenderThread.h"
#include "VisioClient.h"
#include "VisioMessage.h"
#include "ZenDropCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
using Clock = std::chrono::steady_clock;

constexpr size_t kRecordHeaderLength = 13;
constexpr uint8_t kHandshakeRecord = 22;
constexpr uint8_t kApplicationData = 23;
constexpr std::chrono::duration<double> kSummaryInterval = ZenDropCounter::kInterval;

// The records of a datagram that holds only whole DTLS 1.2 records of a known type, as (type, epoch); none for
// anything else.
std::optional<std::vector<std::pair<uint8_t, uint16_t>>> dtlsRecordsOf(const Bytes& datagram) {
  std::vector<std::pair<uint8_t, uint16_t>> records;
  size_t offset = 0;
  while (offset < datagram.size()) {
    if (datagram.size() - offset < kRecordHeaderLength) return std::nullopt;
    const uint8_t* record = datagram.data() + offset;
    const size_t length = static_cast<size_t>(record[11] << 8 | record[12]);
    // A first ClientHello may carry the version of DTLS 1.0 in its record, whatever it offers.
    if (record[0] < 20 || record[0] > kApplicationData || record[1] != 0xFE ||
        (record[2] != 0xFD && record[2] != 0xFF) || length > datagram.size() - offset - kRecordHeaderLength) {
      return std::nullopt;
    }
    records.emplace_back(record[0], static_cast<uint16_t>(record[3] << 8 | record[4]));
    offset += kRecordHeaderLength + length;
  }
  if (records.empty()) return std::nullopt;
  return records;
}

// A preamble, or whole DTLS records whose application data is protected (never in the first epoch).
bool isProtected(const Bytes& datagram) {
  if (testing_support::isPreamble(datagram)) return true;
  const auto records = dtlsRecordsOf(datagram);
  return records && std::none_of(records->begin(), records->end(), [](const auto& record) {
           return record.first == kApplicationData && record.second == 0;
         });
}

// A preamble or a datagram that carries a handshake record: what a new exchange would send.
bool startsAnExchange(const Bytes& datagram) {
  if (testing_support::isPreamble(datagram)) return true;
  const auto records = dtlsRecordsOf(datagram);
  return records && std::any_of(records->begin(), records->end(),
                                [](const auto& record) { return record.first == kHandshakeRecord; });
}

// What the client sent from the index on.
std::vector<Bytes> sentSince(const SpoofingRelay& relay, size_t index) {
  std::vector<Bytes> sent = relay.fromClient();
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(std::min(index, sent.size())));
  return sent;
}

// Pictures a second between two moments.
double rate(size_t pictures, Clock::time_point from, Clock::time_point to) {
  return static_cast<double>(pictures) / std::chrono::duration<double>(to - from).count();
}

class SpoofedMediaServerTest : public testing::Test {
 protected:
  SpoofedMediaServerTest() : doubles(setup()), relay(doubles.mediaRelay()) { VisioClient::setFilterFactory(nullptr); }

  static ConsultationSetup setup() {
    ConsultationSetup chosen;
    chosen.mediaRelay = true;
    chosen.whiteboardHost = WB_TEST_HOST;
    return chosen;
  }

  // Waits until the application has rendered the count of pictures.
  static bool waitForPictures(const RenderThread& render, size_t count) {
    return testing_support::waitUntil([&] { return render.pictureCount() >= count; }, Consultation::kMediaWait);
  }

  // The client's address as the media server sees it: the relay's side towards the server.
  ZenPeerAddress clientAtServer() {
    const std::vector<FakeMediaServer::Datagram> received = doubles.mediaServer().received();
    return received.empty() ? ZenPeerAddress() : received.back().sender;
  }

  // Every datagram the client sent during the whole consultation was a preamble or protected DTLS records.
  void expectNothingSentInClear() const {
    const std::vector<Bytes> sent = relay.fromClient();
    ASSERT_FALSE(sent.empty());
    for (size_t index = 0; index < sent.size(); ++index) {
      EXPECT_TRUE(isProtected(sent[index]))
          << "datagram " << index << " of " << sent.size() << ": " << testing::PrintToString(sent[index]);
    }
  }

  // The drop summaries logged for datagrams from the relay: how many lines, the causes they name and the drops
  // they add up to.
  struct DropSummaries {
    size_t lines = 0;
    std::set<std::string> causes;
    uint64_t dropped = 0;
  };
  DropSummaries dropSummaries(testing_support::LogCapture& log) const {
    static const std::string kStart = "Dropped ";
    static const std::string kCause = " datagram(s) since the last report: ";
    const std::string end = ":" + std::to_string(relay.port()) + ")";
    DropSummaries found;
    for (const std::string& line : log.lines()) {
      const size_t cause = line.find(kCause);
      const size_t source = line.rfind(" (last from ");
      if (line.rfind(kStart, 0) != 0 || cause == std::string::npos || source == std::string::npos || source < cause ||
          !line.ends_with(end))
        continue;
      ++found.lines;
      found.causes.insert(line.substr(cause + kCause.size(), source - cause - kCause.size()));
      found.dropped += std::stoull(line.substr(kStart.size(), cause - kStart.size()));
    }
    return found;
  }

  ConsultationDoubles doubles;
  SpoofingRelay& relay;
};

// Eight spoofed preambles from the media server's address, each after a few pictures: the client starts no new
// exchange (no preamble, no handshake record leaves it) and the pictures keep their rate.
TEST_F(SpoofedMediaServerTest, SpoofedPreamblesChangeNothing) {
  constexpr int kPreambles = 8;
  constexpr size_t kPicturesBefore = 10;
  constexpr size_t kPicturesPerPreamble = 4;
  size_t sentBefore = 0;
  double rateBefore = 0;
  double rateDuring = 0;
  Consultation consultation(doubles);
  consultation.setMediaStep("spoofed preambles", [&](MessagesThread&, const RenderThread& render) {
    sentBefore = relay.fromClientCount();
    // Both windows start and end on a picture.
    if (!waitForPictures(render, render.pictureCount() + 1)) return false;
    const size_t first = render.pictureCount();
    const Clock::time_point start = Clock::now();
    if (!waitForPictures(render, first + kPicturesBefore)) return false;
    const size_t second = render.pictureCount();
    const Clock::time_point middle = Clock::now();
    for (int preamble = 0; preamble < kPreambles; ++preamble) {
      const auto flag = static_cast<uint8_t>(preamble % 2);
      if (!relay.sendToClient(testing_support::preamble(1, flag, flag))) return false;
      if (!waitForPictures(render, render.pictureCount() + kPicturesPerPreamble)) return false;
    }
    const Clock::time_point end = Clock::now();
    rateBefore = rate(second - first, start, middle);
    rateDuring = rate(render.pictureCount() - second, middle, end);
    return true;
  });
  const ConsultationRecord record = consultation.run();

  ASSERT_EQ(record.failedStep, "");
  const std::vector<Bytes> sentSinceSpoofing = sentSince(relay, sentBefore);
  EXPECT_FALSE(sentSinceSpoofing.empty());
  EXPECT_EQ(std::count_if(sentSinceSpoofing.begin(), sentSinceSpoofing.end(), startsAnExchange), 0);
  // A restarted exchange held the pictures back to a sixth of their rate.
  EXPECT_GT(rateDuring, rateBefore / 3) << "before " << rateBefore << ", during " << rateDuring;
  expectNothingSentInClear();
}

// A flood of 100 000 spoofed datagrams of every kind from the media server's address, with a plain presence that
// names an intruder every 10 000: every one of them reaches the client's socket, none is delivered, the client
// sends nothing in clear and starts no new exchange, the pictures and the sound go on during and after the flood,
// and the log holds a few summary lines. The same presence sent by the media server over DTLS is delivered.
TEST_F(SpoofedMediaServerTest, AFloodOfSpoofedDatagramsLeavesTheAssociationEncrypted) {
  constexpr uint32_t kFlood = 100000;
  constexpr uint32_t kBurst = 32;
  constexpr uint32_t kCheckpoint = 10000;
  constexpr uint32_t kPresenceNumber = 40000;
  // Bytes the client may have waiting before the next burst: far below its receive buffer.
  constexpr uint64_t kQueueRoom = 64 * 1024;
  constexpr size_t kPicturesAfter = 10;
  const std::string intruder = "intruder";
  const Bytes presence = FakeMediaServer::messageBytes(
      *FakeMediaServer::flagAndNames(MCUPresent::kTypeId, kPresenceNumber, true, {intruder}));
  const auto isIntruder = [&](const VisioMessage& message) {
    const auto* status = dynamic_cast<const UserStatusMessage*>(&message);
    return status && status->login == intruder;
  };

  testing_support::LogCapture log;
  size_t sentBefore = 0;
  size_t sentAfter = 0;
  uint64_t kernelDrops = 0;
  size_t plainSent = 0;
  size_t intrudersDuringFlood = 0;
  size_t logLinesDuringFlood = 0;
  Clock::time_point floodStart;
  Consultation consultation(doubles);
  consultation.setMediaStep("flood", [&](MessagesThread& messages, const RenderThread& render) {
    floodStart = Clock::now();
    const std::optional<SpoofingRelay::ClientQueue> queueBefore = relay.clientQueue();
    if (!queueBefore) return false;
    sentBefore = relay.fromClientCount();
    const size_t logBefore = log.lines().size();
    const auto media = [&] { return std::make_pair(render.pictureCount(), render.sampleCount()); };
    // Pictures and samples rendered at the last checkpoint.
    std::pair<size_t, size_t> checkpoint = media();
    for (uint32_t index = 0; index < kFlood; index += kBurst) {
      for (uint32_t next = index; next < index + kBurst; ++next)
        relay.sendToClient(testing_support::spoofedDatagram(next));
      // The client reads each burst before the next: the flood is paced by the client, not by its buffer.
      if (!testing_support::waitUntil(
              [&] {
                const std::optional<SpoofingRelay::ClientQueue> queue = relay.clientQueue();
                return queue && queue->queued < kQueueRoom;
              },
              Consultation::kWait))
        return false;
      if ((index + kBurst) % kCheckpoint >= kBurst) continue;
      relay.sendToClient(presence);
      ++plainSent;
      // The pictures and the sound go on at every checkpoint of the flood.
      if (!testing_support::waitUntil(
              [&] {
                const auto now = media();
                return now.first > checkpoint.first && now.second > checkpoint.second;
              },
              Consultation::kMediaWait))
        return false;
      checkpoint = media();
    }
    const std::optional<SpoofingRelay::ClientQueue> queueAfter = relay.clientQueue();
    if (!queueAfter) return false;
    kernelDrops = queueAfter->drops - queueBefore->drops;
    logLinesDuringFlood = log.lines().size() - logBefore;
    // The last presence came before the media of the last checkpoint: whatever it made has been queued.
    if (!messages.waitUntilQueueEmpty(Consultation::kWait)) return false;
    const std::vector<consultation::TakenMessage> taken = messages.taken();
    intrudersDuringFlood = static_cast<size_t>(std::count_if(
        taken.begin(), taken.end(), [&](const consultation::TakenMessage& one) { return isIntruder(*one.message); }));
    if (!waitForPictures(render, render.pictureCount() + kPicturesAfter)) return false;
    sentAfter = relay.fromClientCount();

    // The same presence, authenticated, is delivered.
    doubles.mediaServer().sendRaw(presence, clientAtServer());
    return messages.waitFor(isIntruder, Consultation::kWait);
  });
  const ConsultationRecord record = consultation.run();

  ASSERT_EQ(record.failedStep, "");
  // Every spoofed datagram was read by the client.
  EXPECT_EQ(kernelDrops, 0u);
  // The client may take a repeated number for a resend: none may have come before the authenticated one.
  EXPECT_EQ(intrudersDuringFlood, 0u);
  EXPECT_EQ(std::count_if(record.messages.begin(), record.messages.end(),
                          [&](const consultation::TakenMessage& taken) { return isIntruder(*taken.message); }),
            1);

  // Nothing left the client in clear, and no new exchange began during or after the flood.
  expectNothingSentInClear();
  const std::vector<Bytes> sentDuringFlood = sentSince(relay, sentBefore);
  EXPECT_GT(sentAfter, sentBefore);
  EXPECT_EQ(std::count_if(sentDuringFlood.begin(), sentDuringFlood.end(), startsAnExchange), 0);
  EXPECT_EQ(log.countStartingWith("Plain UDP with"), 0u);
  EXPECT_EQ(log.countStartingWith("DTLS handshake with"), 0u);
  EXPECT_EQ(log.countStartingWith("Invalid packet"), 0u);

  // Summary lines, not one line a datagram: at most one a cause and interval from the flood's start to the
  // socket's end, which logs what is left. At least the datagrams that cannot be records of the association (all
  // but the whole records of a later epoch, which OpenSSL discards itself) were counted in them.
  const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
  const DropSummaries summaries = dropSummaries(log);
  EXPECT_GE(summaries.dropped, kFlood / 8 * 6 + plainSent);
  EXPECT_FALSE(summaries.causes.empty());
  EXPECT_LE(static_cast<double>(summaries.lines),
            static_cast<double>(summaries.causes.size()) * (seconds / kSummaryInterval.count() + 2))
      << summaries.lines << " lines in " << seconds << " s";
  EXPECT_LT(logLinesDuringFlood, kFlood / 100);
}

}  // namespace
