#include "MachineLoad.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Threads that never wait, one on every core, until the object goes.
class BusyCores {
 public:
  explicit BusyCores(unsigned count) {
    for (unsigned index = 0; index < count; ++index) {
      threads.emplace_back([this] {
        ++spinning;
        while (!stopping.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    stopping = true;
    for (std::thread& thread : threads) thread.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  std::atomic<unsigned> spinning{0};

 private:
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
};

// With a busy thread on every core, every sample counts at least as many tasks wanting a core as there are cores,
// whatever else runs: the reading, and its line in the summary, name a busy machine.
TEST(MachineLoadProbeTest, ABusyThreadOnEveryCoreReadsAsABusyMachine) {
  const unsigned cores = static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN));
  MachineReading reading;
  {
    BusyCores busy(cores);
    ASSERT_TRUE(testing_support::waitUntil([&] { return busy.spinning == cores; }, std::chrono::seconds(60)));
    const MachineLoadProbe probe(std::chrono::milliseconds(10));
    ASSERT_TRUE(testing_support::waitUntil([&] { return probe.reading().samples >= 5; }, std::chrono::seconds(60)));
    reading = probe.reading();
  }
  EXPECT_EQ(reading.cores, cores);
  EXPECT_GE(reading.runnableMean, cores);
  EXPECT_GE(reading.runnablePeak, cores);
  EXPECT_GE(reading.probeLateWorstMs, reading.probeLateMeanMs);
  EXPECT_TRUE(reading.loadAverage.has_value());
  EXPECT_TRUE(reading.busy());
  EXPECT_TRUE(reading.describe().ends_with(": busy, every core wanted on average")) << reading.describe();
}

// A probe read before its first sample tells the cores alone, and no busy machine.
TEST(MachineLoadProbeTest, NoSampleYetIsNoBusyMachine) {
  const MachineLoadProbe probe(std::chrono::hours(1));
  const MachineReading reading = probe.reading();
  EXPECT_EQ(reading.samples, 0u);
  EXPECT_FALSE(reading.busy());
  EXPECT_EQ(reading.describe(), std::to_string(reading.cores) +
                                    " cores, the tasks wanting one not read");
}

}  // namespace
