#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// How much of the machine a run had: the tasks that wanted a core, sampled over the run, against the cores, and how
// late a probe thread woke from its waits. A starved run shows pictures late in bursts while the program is sound.
struct MachineReading {
  unsigned cores = 0;
  size_t samples = 0;
  // Tasks running or waiting for a core on the whole machine, the probe left out: on average and at most.
  double runnableMean = 0;
  unsigned runnablePeak = 0;
  // The 1-minute load average when read; none where the system does not tell it.
  std::optional<double> loadAverage = std::nullopt;
  // How late the probe woke after each wait, on average and at worst.
  double probeLateMeanMs = 0;
  double probeLateWorstMs = 0;

  // Every core was wanted, on average, over the run: a timing figure then tells the machine, not the program.
  bool busy() const { return samples > 0 && runnableMean >= cores; }
  // "8 cores, 11.2 tasks wanting one on average (at most 34), ..." for the summary.
  std::string describe() const;
  // Why the machine counts as busy, in a few words, for a verdict line.
  std::string busyReason() const;
};

// Samples the machine from its own thread, each period, from construction until destruction.
class MachineLoadProbe {
 public:
  explicit MachineLoadProbe(std::chrono::milliseconds period = std::chrono::milliseconds(100));
  ~MachineLoadProbe();
  MachineLoadProbe(const MachineLoadProbe&) = delete;
  MachineLoadProbe& operator=(const MachineLoadProbe&) = delete;

  // The samples taken so far.
  MachineReading reading() const;

 private:
  void sample();

  const std::chrono::milliseconds period;
  mutable std::mutex lock;
  std::condition_variable stopped;
  bool stopping = false;
  unsigned cores;
  size_t samples = 0;
  double runnableSum = 0;
  unsigned runnablePeak = 0;
  double lateSumMs = 0;
  double lateWorstMs = 0;
  std::thread probe;
};
