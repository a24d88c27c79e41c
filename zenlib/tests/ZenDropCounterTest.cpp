#include "ZenDropCounter.h"

#include "FakeClock.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

using testing_support::LogCapture;
using testing_support::ScopedFakeClock;

std::string line(uint64_t count, const std::string& cause, const std::string& source) {
  return "Dropped " + std::to_string(count) + " datagram(s) since the last report: " + cause + " (last from " +
         source + ")";
}

TEST(ZenDropCounter, LogsOneSummaryLinePerCauseAndInterval) {
  LogCapture log;
  ScopedFakeClock clock;
  {
    ZenDropCounter drops;
    // The first drop shows at once; the rest of the interval is summed.
    for (int index = 0; index < 1000; ++index) drops.count("bad record", "10.0.0.1:" + std::to_string(index));
    drops.count("empty datagram", "10.0.0.2:1");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line(1, "bad record", "10.0.0.1:0"),
                                                     line(1, "empty datagram", "10.0.0.2:1")}));
    drops.reportDue();
    EXPECT_EQ(log.lines().size(), 2u);

    // Once the interval has passed, a report or the next drop logs what was summed.
    clock->advance(ZenDropCounter::kInterval - std::chrono::milliseconds(1));
    drops.reportDue();
    EXPECT_EQ(log.lines().size(), 2u);
    clock->advance(std::chrono::milliseconds(1));
    drops.reportDue();
    EXPECT_EQ(log.lines().back(), line(999, "bad record", "10.0.0.1:999"));
    EXPECT_EQ(log.lines().size(), 3u);

    clock->advance(ZenDropCounter::kInterval);
    drops.count("empty datagram", "10.0.0.2:2");
    EXPECT_EQ(log.lines().back(), line(1, "empty datagram", "10.0.0.2:2"));
    drops.count("bad record", "10.0.0.1:5");
    EXPECT_EQ(log.lines().back(), line(1, "bad record", "10.0.0.1:5"));
    drops.count("bad record", "10.0.0.1:6");
    EXPECT_EQ(drops.total("bad record"), 1002u);
    EXPECT_EQ(drops.total("never"), 0u);
    EXPECT_EQ(log.lines().size(), 5u);
  }
  // What is still summed is logged at the end.
  EXPECT_EQ(log.lines().back(), line(1, "bad record", "10.0.0.1:6"));
  EXPECT_EQ(log.lines().size(), 6u);
}

// A drop of several inputs at once adds them all; an event noted with its own line is logged as that line when its
// cause is due, with how many more of the cause came since its last line.
TEST(ZenDropCounter, CountsAmountsAndLogsNotedEventsAsTheirOwnLines) {
  LogCapture log;
  ScopedFakeClock clock;
  const auto peer = [](int port) { return "Creating new peer for 10.0.0.1:" + std::to_string(port); };
  {
    ZenDropCounter drops("packet");
    drops.count("queue emptied", "3 in queue", 3);
    drops.note("new peer", ZEN_LOG_INFO, peer(1));
    for (int port = 2; port <= 1000; ++port) drops.note("new peer", ZEN_LOG_INFO, peer(port));
    drops.count("queue emptied", "3 in queue", 3);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Dropped 3 packet(s) since the last report: queue emptied (last from 3 in queue)", peer(1)}));
    EXPECT_EQ(drops.total("new peer"), 1000u);
    EXPECT_EQ(drops.total("queue emptied"), 6u);

    clock->advance(ZenDropCounter::kInterval);
    drops.note("new peer", ZEN_LOG_INFO, peer(1001));
    EXPECT_EQ(log.lines().back(), peer(1001) + " (and 999 more since the last report)");
    clock->advance(ZenDropCounter::kInterval);
    drops.note("new peer", ZEN_LOG_INFO, peer(1002));
    EXPECT_EQ(log.lines().back(), peer(1002));
    drops.note("new peer", ZEN_LOG_INFO, peer(1003));
    EXPECT_EQ(log.lines().size(), 4u);
  }
  // The rest at the end, by cause.
  EXPECT_EQ(log.lines().size(), 6u);
  EXPECT_EQ(log.lines()[4], peer(1003));
  EXPECT_EQ(log.lines()[5], "Dropped 3 packet(s) since the last report: queue emptied (last from 3 in queue)");
}

}  // namespace
