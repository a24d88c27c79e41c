#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace consultation {

// The cores a run may use: those of its affinity, fewer where a cgroup's CPU quota allows less.
struct RunCores {
  double cores = 1;
  // How they were read: "its affinity's 6 of 8 online cores", "a cgroup's CPU quota of 2.50 cores ...".
  std::string source;

  // The calling thread's: its affinity and the quota of its process's cgroup.
  static RunCores ofThisThread();
};

// The processor time the run's threads had, the time they waited for a core while runnable and the times they were
// given one, summed over its threads from when the reading began, at a time on the monotonic clock.
struct RunCpuTime {
  std::chrono::nanoseconds at{0};
  std::chrono::nanoseconds ran{0};
  std::chrono::nanoseconds waited{0};
  uint64_t slices = 0;
};

// How much of its share of the machine a run had. Each period the run's threads wanted some of its cores (the time
// they ran or waited for a core) and had some (the time they ran); of what they wanted, up to the cores the run may
// use, what they did not get went to others. Wanting more than its cores is the run's own doing and counts as had,
// and so does a wait of up to kSwitchAllowance each time a thread was given a core: an idle core takes that long to
// switch to a woken thread, however quiet the machine. A starved run shows pictures late in bursts while the program
// is sound.
struct MachineReading {
  RunCores cores;
  size_t samples = 0;
  double seconds = 0;
  // On average over the run: the cores its threads wanted (each period up to the run's cores), and had.
  double wantedCores = 0;
  double hadCores = 0;

  // A run whose threads went without this share of what they wanted was starved.
  static constexpr double kBusyShare = 0.25;
  static constexpr std::chrono::microseconds kSwitchAllowance{100};

  // The share of what the threads wanted that went to others; 0 when nothing was wanted or read.
  double deniedShare() const { return wantedCores > 0 ? 1 - hadCores / wantedCores : 0; }
  bool busy() const { return samples > 0 && deniedShare() >= kBusyShare; }
  // "the run may use 8 cores (its affinity's 8 of 8 online cores); its threads wanted 1.90 of them on average over
  // 31.0 s and had 1.20: 37% went to others, against 25% for a busy machine: busy" for the summary.
  std::string describe() const;
  // For a timing figure outside its range on a busy machine: the machine, and what a second run tells.
  std::string starvedNote() const;
};

// Reads, from its own thread each period, how much of the machine the run had, from construction until destruction.
class MachineLoadProbe {
 public:
  // What the run's threads had and waited so far; none where the system does not tell it.
  using Reader = std::function<std::optional<RunCpuTime>()>;

  // The threads of this process and of every process it started, on the cores of the calling thread.
  explicit MachineLoadProbe(std::chrono::milliseconds period = std::chrono::milliseconds(100));
  MachineLoadProbe(std::chrono::milliseconds period, RunCores cores, Reader reader);
  ~MachineLoadProbe();
  MachineLoadProbe(const MachineLoadProbe&) = delete;
  MachineLoadProbe& operator=(const MachineLoadProbe&) = delete;

  // The periods read so far.
  MachineReading reading() const;

 private:
  void sample();
  void add(const RunCpuTime& next);

  const std::chrono::milliseconds period;
  const RunCores cores;
  const Reader reader;
  mutable std::mutex lock;
  std::condition_variable stopped;
  bool stopping = false;
  std::optional<RunCpuTime> last;
  size_t samples = 0;
  double seconds = 0;
  double wantedCoreSeconds = 0;
  double hadCoreSeconds = 0;
  std::thread probe;
};

}  // namespace consultation
