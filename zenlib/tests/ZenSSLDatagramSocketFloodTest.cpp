// A flood of DTLS handshakes from spoofed sources at one socket: each attempt offers DTLS, then sends a record that
// fails the handshake, so the socket refuses the source and the library writes its alert. The socket remembers a
// bounded number of refusals, so with more sources than that every attempt is refused anew. Whatever the number of
// sources and the flood's length, the lines stay as many, give or take the summaries' ticks, and each refusal is
// counted once.
#include "ZenSSLDatagramSocket.h"
#include "TestSupport.h"

#include "DatagramPreamble.h"
#include "DtlsEndpoint.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "RawUdpPeer.h"
#include "TlsTestSupport.h"
#include "ZenException.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

// The flood's attempts and the time they span on the fake clock.
constexpr size_t kAttempts = 1000;
constexpr std::chrono::seconds kFloodTime{4};
// Application data before any handshake: the server's step fails with an alert (unexpected message).
const Bytes kFailingRecord = {23, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4};
// Lines one row may write beyond another's: the first line and a summary of a cause the other has not (datagrams
// from a refused peer), and one more summary tick of each cause in twice the time.
constexpr size_t kTickLines = 6;

struct Row {
  size_t sources;
  size_t lengthFactor;  // 2: twice as many attempts over twice the time
};

struct Outcome {
  size_t lines = 0;
  size_t alertLines = 0;
  uint64_t refusals = 0;  // the refusal lines' counts
  uint64_t alerts = 0;    // the alert lines' counts
  uint64_t refusedDrops = 0;
  size_t thrown = 0;
};

// The count a line stands for: 1, or 1 and the "(and N more since the last report)" it ends with.
uint64_t countOf(const std::string& line) {
  static const std::string kMore = " (and ";
  const size_t more = line.rfind(kMore);
  if (more == std::string::npos || !line.ends_with(" more since the last report)")) return 1;
  return 1 + std::stoull(line.substr(more + kMore.size()));
}

class ZenSSLDatagramSocketFloodTest : public testing::TestWithParam<bool> {
 protected:
  // The flood of the row at a socket that may fall back to plain UDP or not.
  Outcome flood(const Row& row) {
    ScopedFakeClock clock;
    LogCapture log;
    Outcome outcome;
    {
      DtlsEndpoint socket(*context, false, GetParam());
      std::vector<std::unique_ptr<RawUdpPeer>> sources(row.sources);
      const size_t attempts = kAttempts * row.lengthFactor;
      const auto step = std::chrono::duration_cast<FakeClock::Duration>(kFloodTime) / kAttempts;
      for (size_t attempt = 0; attempt < attempts; ++attempt) {
        std::unique_ptr<RawUdpPeer>& source = sources[attempt % row.sources];
        if (!source) source = std::make_unique<RawUdpPeer>();
        for (const Bytes& datagram : {preamble(1, 1, 0), kFailingRecord}) {
          source->sendTo(socket.port, datagram);
          EXPECT_TRUE(socket.socket.isAvailable(testing_support::patienceMilliseconds()));
          ZenDatagramPacket packet(2048);
          try {
            socket.socket.receive(packet);
          } catch (const ZenException&) {
            ++outcome.thrown;
          }
        }
        // A source's last attempt: its socket goes, so that a thousand are never open at once.
        if (attempt + row.sources >= attempts) source.reset();
        clock->advance(step);
      }
      // The summaries of what the flood's first lines left unlogged.
      clock->advance(ZenDropCounter::kInterval);
      socket.socket.isAvailable(0);
      outcome.refusedDrops = socket.socket.dropCount(ZenSSLDatagramSocket::kDropRefusedPeer);
    }
    for (const std::string& line : log.lines()) {
      ++outcome.lines;
      if (line.rfind("OpenSSL: WRITE ALERT", 0) == 0) {
        ++outcome.alertLines;
        outcome.alerts += countOf(line);
      }
      if (line.rfind("DTLS handshake with ", 0) == 0) outcome.refusals += countOf(line);
    }
    return outcome;
  }

  // It verifies its peer, so that DTLS is required unless the fall-back is allowed. The handshakes fail before any
  // certificate is asked for, so none is made: it trusts no root.
  ContextHolder context = [] {
    ContextHolder made = makeContext(ZEN_PROTOCOL_DTLS);
    SSL_CTX_set_verify(made->getContext(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return made;
  }();
};

TEST_P(ZenSSLDatagramSocketFloodTest, LinesStayAsManyWhateverTheSourcesAndTheLength) {
  const Row rows[] = {{64, 1}, {136, 1}, {1000, 1}, {136, 2}};
  std::vector<Outcome> outcomes;
  std::printf("| sources | attempts | lines | alert lines | refusals | datagrams from refused peers |\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sources) + " sources, length x" + std::to_string(row.lengthFactor));
    const Outcome outcome = flood(row);
    std::printf("| %zu | %zu | %zu | %zu | %llu | %llu |\n", row.sources, kAttempts * row.lengthFactor, outcome.lines,
                outcome.alertLines, static_cast<unsigned long long>(outcome.refusals),
                static_cast<unsigned long long>(outcome.refusedDrops));
    const size_t attempts = kAttempts * row.lengthFactor;
    EXPECT_EQ(outcome.thrown, 0u);
    // Each attempt is refused, once with its alert, or finds its source remembered as refused and both its
    // datagrams dropped. The socket remembers every one of 64 sources, and forgets more before they come back. (A
    // thousand sources, each sending once, come from ports the system may give again while still remembered.)
    EXPECT_EQ(outcome.alerts, outcome.refusals);
    EXPECT_EQ(outcome.refusals + outcome.refusedDrops / 2, attempts);
    if (row.sources <= ZenSSLDatagramSocket::kMaxRefusals) {
      EXPECT_EQ(outcome.refusals, row.sources);
    } else if (row.sources < attempts) {
      EXPECT_EQ(outcome.refusals, attempts);
    }
    outcomes.push_back(outcome);
  }
  const auto [fewest, most] = std::minmax_element(outcomes.begin(), outcomes.end(),
                                                  [](const Outcome& a, const Outcome& b) { return a.lines < b.lines; });
  EXPECT_LE(most->lines, fewest->lines + kTickLines);
  for (const Outcome& outcome : outcomes) EXPECT_LE(outcome.alertLines, 3u);
}

INSTANTIATE_TEST_SUITE_P(Fallback, ZenSSLDatagramSocketFloodTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& fallback) {
                           return std::string(fallback.param ? "PlainUdpAllowed" : "DtlsRequired");
                         });

}  // namespace
