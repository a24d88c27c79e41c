#include "MachineLoad.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using consultation::MachineLoadProbe;
using consultation::MachineReading;
using consultation::RunCores;
using consultation::RunCpuTime;
using namespace std::chrono_literals;

// A reader of a run whose threads, each 100 ms, ran and waited for a core as long as given (in core-milliseconds),
// given a core the number of times given.
MachineLoadProbe::Reader steadyRun(int ranMs, int waitedMs, uint64_t slices = 0) {
  return [ranMs, waitedMs, slices, period = 0]() mutable -> std::optional<RunCpuTime> {
    ++period;
    return RunCpuTime{period * 100ms, period * std::chrono::milliseconds(ranMs),
                      period * std::chrono::milliseconds(waitedMs), static_cast<uint64_t>(period) * slices};
  };
}

MachineReading readingOf(MachineLoadProbe& probe) {
  EXPECT_TRUE(testing_support::waitUntil([&] { return probe.reading().samples >= 5; }));
  return probe.reading();
}

// What the run's threads did not get of what they wanted, up to the run's cores, went to others: a quarter or more
// is a busy machine. What they wanted beyond its cores is their own doing.
TEST(MachineLoadProbeTest, ReadsBusyFromWhatTheRunsThreadsWantedOfItsCoresAndDidNotGet) {
  const struct {
    const char* name;
    double cores;
    int ranMs;
    int waitedMs;
    uint64_t slices;
    double wanted;
    double had;
    bool busy;
  } cases[] = {
      {"every wish met", 4, 150, 0, 0, 1.5, 1.5, false},
      {"a little waiting", 4, 90, 10, 0, 1, 0.9, false},
      {"just under a quarter to others", 4, 76, 24, 0, 1, 0.76, false},
      {"just over a quarter to others", 4, 74, 26, 0, 1, 0.74, true},
      {"half to others", 2, 50, 50, 0, 1, 0.5, true},
      // Twelve threads spinning on four cores wait for each other, not for others.
      {"its own threads wanting more than its cores", 4, 400, 800, 0, 4, 4, false},
      {"its threads all asleep", 4, 0, 0, 0, 0, 0, false},
      // Many short runs, each after a wake-up that an idle core serves within 0.1 ms: a quiet machine.
      {"the switches of a quiet machine", 4, 30, 20, 200, 0.3, 0.3, false},
      // The same wake-ups, each served 1 ms late as others hold the core.
      {"the same wake-ups served late", 4, 30, 200, 200, 2.1, 0.3, true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    MachineLoadProbe probe(1ms, RunCores{each.cores, "given"}, steadyRun(each.ranMs, each.waitedMs, each.slices));
    const MachineReading reading = readingOf(probe);
    EXPECT_NEAR(reading.wantedCores, each.wanted, 1e-9);
    EXPECT_NEAR(reading.hadCores, each.had, 1e-9);
    EXPECT_NEAR(reading.seconds, 0.1 * static_cast<double>(reading.samples), 1e-9);
    EXPECT_EQ(reading.busy(), each.busy);
    EXPECT_TRUE(reading.describe().ends_with(each.busy ? ": busy" : ": not busy")) << reading.describe();
  }
  // The line says what it compares.
  MachineLoadProbe probe(1ms, RunCores{2, "its affinity's 2 of 8 online cores"}, steadyRun(60, 40));
  const std::string line = readingOf(probe).describe();
  EXPECT_TRUE(line.starts_with("the run may use 2 cores (its affinity's 2 of 8 online cores); over ")) << line;
  EXPECT_TRUE(
      line.ends_with(" s its threads wanted 1.00 of them on average and had 0.60: 40% went to others, "
                     "against 25% for a busy machine: busy"))
      << line;
}

// A probe that could read nothing tells the cores alone, and no busy machine.
TEST(MachineLoadProbeTest, NothingReadIsNoBusyMachine) {
  MachineLoadProbe probe(1ms, RunCores{6, "its affinity's 6 of 8 online cores"},
                         []() -> std::optional<RunCpuTime> { return std::nullopt; });
  const MachineReading reading = probe.reading();
  EXPECT_EQ(reading.samples, 0u);
  EXPECT_FALSE(reading.busy());
  EXPECT_EQ(reading.describe(),
            "the run may use 6 cores (its affinity's 6 of 8 online cores); how much of them it had was not read");
}

// A spinning process that is not the run's, started by a shell that ends at once: another program on the machine.
class OtherSpinner {
 public:
  OtherSpinner() {
    FILE* shell = popen("(while :; do :; done) </dev/null >/dev/null 2>&1 & echo $!", "r");
    if (!shell) return;
    if (std::fscanf(shell, "%d", &pid) != 1) pid = -1;
    pclose(shell);
  }
  ~OtherSpinner() {
    if (pid > 0) kill(pid, SIGKILL);
  }
  OtherSpinner(const OtherSpinner&) = delete;
  OtherSpinner& operator=(const OtherSpinner&) = delete;

  pid_t pid = -1;
};

// Keeps the calling thread on one core of its affinity, as threads and processes it starts will be, until the
// object goes.
class OnOneCore {
 public:
  OnOneCore() {
    sched_getaffinity(0, sizeof before, &before);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &before)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned = sched_setaffinity(0, sizeof one, &one) == 0;
      break;
    }
  }
  ~OnOneCore() { sched_setaffinity(0, sizeof before, &before); }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;

  bool pinned = false;

 private:
  cpu_set_t before;
};

// On the one core the run was given, with its own thread spinning and another program's spinning beside it, the
// run had at most about half of what it wanted, whatever else the machine runs: busy. Counted among its own threads,
// the other program would have made it look as if it had all it wanted. The spinning thread wants the whole core,
// running or waiting for it: more than 0.6 of it is read, which leaves room for a wait still under way when a
// period ends (counted only once it ends) and for the wait of up to 0.1 ms at each switch, which is left out; a
// probe that read half of what the run's threads did would read about a half. What the run had is at least about what
// the spinning thread's own clock says it ran meanwhile (0.75 of it leaves room for the probe's first and last
// periods): a probe that read half of the time the threads ran would read about 0.6 of it, the other threads' time
// and the switches' allowance staying. It is at most about what all the run's threads ran by the process's clock,
// the spinning one's and the probe's own reads among them (1.25 of it, the same room): a probe that counted a thread
// twice would read about twice that, or the whole core.
TEST(MachineLoadProbeTest, AnotherProgramSpinningOnTheRunsOnlyCoreReadsBusy) {
  if (access("/proc/self/schedstat", R_OK) != 0) GTEST_SKIP() << "the kernel keeps no scheduler statistics";
  const OnOneCore core;
  ASSERT_TRUE(core.pinned);
  const RunCores cores = RunCores::ofThisThread();
  EXPECT_EQ(cores.cores, 1);
  EXPECT_TRUE(cores.source.starts_with("its affinity's 1 of ") || cores.source.starts_with("a cgroup's CPU quota"))
      << cores.source;

  std::atomic<bool> stopping{false};
  std::thread ownSpinner([&] {
    while (!stopping.load(std::memory_order_relaxed)) {
    }
  });
  const OtherSpinner other;
  clockid_t spinnerClock;
  ASSERT_EQ(pthread_getcpuclockid(ownSpinner.native_handle(), &spinnerClock), 0);
  MachineReading reading;
  double spinnerCores = 0;
  double runCores = 0;
  {
    MachineLoadProbe probe(10ms);
    const auto startedAt = std::chrono::steady_clock::now();
    const auto spinnerBefore = testing_support::processorTime(spinnerClock);
    const auto runBefore = testing_support::processorTime(CLOCK_PROCESS_CPUTIME_ID);
    EXPECT_TRUE(testing_support::waitUntil([&] { return probe.reading().samples >= 30; }));
    reading = probe.reading();
    const auto spinnerRan = testing_support::processorTime(spinnerClock) - spinnerBefore;
    const auto runRan = testing_support::processorTime(CLOCK_PROCESS_CPUTIME_ID) - runBefore;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startedAt;
    spinnerCores = std::chrono::duration<double>(spinnerRan) / elapsed;
    runCores = std::chrono::duration<double>(runRan) / elapsed;
  }
  stopping = true;
  ownSpinner.join();
  ASSERT_GT(other.pid, 0);
  EXPECT_EQ(reading.cores.cores, 1);
  EXPECT_GT(reading.wantedCores, 0.6) << reading.describe();
  EXPECT_GT(reading.hadCores, 0.75 * spinnerCores) << "the spinning thread ran " << spinnerCores << " of the core; "
                                                  << reading.describe();
  EXPECT_LT(reading.hadCores, 1.25 * runCores) << "the run's threads ran " << runCores << " of the core; "
                                               << reading.describe();
  EXPECT_TRUE(reading.busy()) << reading.describe();
  EXPECT_TRUE(reading.describe().ends_with(": busy")) << reading.describe();
}

}  // namespace
