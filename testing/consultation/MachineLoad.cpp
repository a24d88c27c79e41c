/*
 * Measures how much processor time a run's threads got against what they wanted, so that late
 * timings can be told from a busy machine. A probe thread calls the reader each period for running
 * totals; the difference between two successive totals is clamped to the usable cores and added to
 * sums kept under one mutex. A reading divides those sums by the seconds covered. The default
 * reader walks /proc from this process down through its children, and the core limit comes from
 * affinity and cgroup quotas.
 */
#include "MachineLoad.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace consultation {

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<double> readNumber(const fs::path& file) {
  std::istringstream text(readText(file));
  double value = 0;
  if (!(text >> value)) return std::nullopt;
  return value;
}

// The cores a CPU quota of the cgroup's folder allows (cgroup v2's "cpu.max", v1's CFS quota and period); none
// where it sets none.
std::optional<double> quotaIn(const fs::path& folder) {
  std::istringstream max(readText(folder / "cpu.max"));
  std::string quota;
  double period = 0;
  // "250000 100000" gives 2.5 cores; "max 100000" sets no quota and falls through to the v1 files.
  if (max >> quota >> period && quota != "max" && period > 0) {
    try {
      return std::stod(quota) / period;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  const std::optional<double> cfsQuota = readNumber(folder / "cpu.cfs_quota_us");
  const std::optional<double> cfsPeriod = readNumber(folder / "cpu.cfs_period_us");
  if (cfsQuota && cfsPeriod && *cfsQuota > 0 && *cfsPeriod > 0) return *cfsQuota / *cfsPeriod;
  return std::nullopt;
}

// The tightest CPU quota on this process's cgroup and its ancestors, in cores; none where none is set.
std::optional<double> cgroupQuota() {
  std::optional<double> tightest;
  std::istringstream lines(readText("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    // "0::/path" (v2) or "4:cpu,cpuacct:/path" (v1).
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // The added commas let ",cpu," match a whole name, so "cpuset" or "cpuacct" alone does not
    // pass.
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    std::vector<fs::path> mounts;
    if (controllers == ",,") {
      mounts = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
    } else if (controllers.find(",cpu,") != std::string::npos) {
      mounts = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"};
    }
    // An absolute right-hand path would replace the mount when joined, so the leading slash goes.
    const fs::path path = fs::path(line.substr(second + 1)).relative_path();
    for (const fs::path& mount : mounts) {
      for (fs::path folder = path;; folder = folder.parent_path()) {
        if (const std::optional<double> quota = quotaIn(mount / folder))
          tightest = std::min(tightest.value_or(*quota), *quota);
        // Tested after the read so that the mount itself counts: "a/b" tries a/b, a and then the
        // mount.
        if (folder.empty()) break;
      }
    }
  }
  return tightest;
}

std::string coresText(double cores) {
  char text[32];
  std::snprintf(text, sizeof text, cores == std::floor(cores) ? "%.0f" : "%.2f", cores);
  return text;
}

// The run's threads: this process's and those of every process it started (through each thread's "children"), their
// time summed from the first reading on. A thread or process that starts later counts whole, as it is the run's.
class RunThreadTimes {
 public:
  // Adds each thread's growth since the previous call, so the totals never shrink even when
  // threads end. The first call only sets the baseline and returns zero times.
  std::optional<RunCpuTime> operator()() {
    const auto at = std::chrono::steady_clock::now().time_since_epoch();
    std::map<pid_t, Times> seen;
    std::vector<pid_t> processes = {getpid()};
    std::set<pid_t> known = {getpid()};
    // An index, because processes found on the way are appended to the vector being walked.
    for (size_t index = 0; index < processes.size(); ++index) {
      const fs::path tasks = fs::path("/proc") / std::to_string(processes[index]) / "task";
      std::error_code error;
      for (auto task = fs::directory_iterator(tasks, error); !error && task != fs::directory_iterator();
           task.increment(error)) {
        pid_t thread = 0;
        Times times;
        std::istringstream stat(readText(task->path() / "schedstat"));
        if (!(std::istringstream(task->path().filename().string()) >> thread) ||
            !(stat >> times.ran >> times.waited >> times.slices))
          continue;
        seen[thread] = times;
        std::istringstream children(readText(task->path() / "children"));
        for (pid_t child = 0; children >> child;)
          if (known.insert(child).second) processes.push_back(child);
      }
    }
    if (seen.empty()) return std::nullopt;
    if (begun) {
      for (const auto& [thread, times] : seen) {
        const auto before = last.find(thread);
        // A new thread, or a number taken again by one.
        const bool fresh = before == last.end() || times.ran < before->second.ran ||
                           times.waited < before->second.waited || times.slices < before->second.slices;
        // A thread last at 500 ns and now at 800 adds 300; a fresh one at 800 adds all 800.
        total.ran += std::chrono::nanoseconds(times.ran - (fresh ? 0 : before->second.ran));
        total.waited += std::chrono::nanoseconds(times.waited - (fresh ? 0 : before->second.waited));
        total.slices += times.slices - (fresh ? 0 : before->second.slices);
      }
    }
    begun = true;
    // Threads that ended drop out here, while what they had added stays in the total.
    last = std::move(seen);
    total.at = at;
    return total;
  }

 private:
  struct Times {
    long long ran = 0;
    long long waited = 0;
    uint64_t slices = 0;
  };

  bool begun = false;
  std::map<pid_t, Times> last;
  RunCpuTime total;
};

}  // namespace

RunCores RunCores::ofThisThread() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  CPU_ZERO(&set);
  // Should the affinity call fail, the online count stands in, and the floor of 1 below covers
  // sysconf's -1.
  const int allowed = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : static_cast<int>(online);
  RunCores cores{static_cast<double>(std::max(allowed, 1)), ""};
  cores.source = "its affinity's " + coresText(cores.cores) + " of " + std::to_string(online) + " online cores";
  if (const std::optional<double> quota = cgroupQuota(); quota && *quota < cores.cores) {
    // Written before cores is overwritten, as the text still names the affinity's count: 6 allowed
    // and a quota of 2.5 leave 2.5.
    cores.source =
        "a cgroup's CPU quota of " + coresText(*quota) + " cores; its affinity allows " + coresText(cores.cores);
    cores.cores = *quota;
  }
  return cores;
}

std::string MachineReading::describe() const {
  const std::string mayUse = "the run may use " + coresText(cores.cores) + " cores (" + cores.source + ")";
  if (samples == 0) return mayUse + "; how much of them it had was not read";
  char text[320];
  std::snprintf(text, sizeof text,
                "; over %.1f s its threads wanted %.2f of them on average and had %.2f: %.0f%% went to others, "
                "against %.0f%% for a busy machine: %s",
                seconds, wantedCores, hadCores, 100 * deniedShare(), 100 * kBusyShare, busy() ? "busy" : "not busy");
  return mayUse + text;
}

// Says the machine was busy without testing it, so busy() is for the caller to ask first.
std::string MachineReading::starvedNote() const {
  char text[320];
  std::snprintf(text, sizeof text,
                "the machine was busy: the run's threads had %.2f of the %.2f cores they wanted, %.0f%% going to "
                "others; run again on a quieter machine: times good there were this machine's, times late again "
                "are the program's",
                hadCores, wantedCores, 100 * deniedShare());
  return text;
}

MachineLoadProbe::MachineLoadProbe(std::chrono::milliseconds period)
    : MachineLoadProbe(period, RunCores::ofThisThread(), RunThreadTimes()) {}

// The thread is the last member declared, so it starts once every other member it uses is built.
MachineLoadProbe::MachineLoadProbe(std::chrono::milliseconds period, RunCores cores, Reader reader)
    : period(period), cores(std::move(cores)), reader(std::move(reader)), probe([this] { sample(); }) {}

MachineLoadProbe::~MachineLoadProbe() {
  {
    std::lock_guard guard(lock);
    // Set under the lock, or the probe could test the flag, miss the notice and sleep a whole
    // period more.
    stopping = true;
  }
  stopped.notify_all();
  // Waits out a reader call in progress, as the thread uses members about to be destroyed.
  probe.join();
}

MachineReading MachineLoadProbe::reading() const {
  std::lock_guard guard(lock);
  MachineReading reading{.cores = cores, .samples = samples, .seconds = seconds};
  if (seconds > 0) {
    reading.wantedCores = wantedCoreSeconds / seconds;
    reading.hadCores = hadCoreSeconds / seconds;
  }
  return reading;
}

void MachineLoadProbe::sample() {
  std::unique_lock guard(lock);
  do {
    guard.unlock();
    // The lock is released here so that a slow walk of /proc does not hold up reading().
    const std::optional<RunCpuTime> next = reader();
    guard.lock();
    if (next) add(*next);
  } while (!stopped.wait_for(guard, period, [this] { return stopping; }));
}

// Needs the lock held. The first total has nothing to be compared with and only becomes the
// baseline.
void MachineLoadProbe::add(const RunCpuTime& next) {
  const std::optional<RunCpuTime> before = std::exchange(last, next);
  if (!before) return;
  const double elapsed = std::chrono::duration<double>(next.at - before->at).count();
  if (elapsed <= 0) return;
  const double ran = std::chrono::duration<double>(next.ran - before->ran).count();
  // A wake-up's switch to a thread is no one else's use of the core.
  const double switching = std::chrono::duration<double>(MachineReading::kSwitchAllowance).count() *
                           static_cast<double>(next.slices - before->slices);
  // Over 0.1 s, 0.082 s waited with 20 slices leaves 0.08 s; with 0.12 s run that wants 2 cores,
  // cut to 1.5 if the run may use 1.5.
  const double waited = std::max(std::chrono::duration<double>(next.waited - before->waited).count() - switching, 0.0);
  // Beyond the run's cores, its threads waited for each other.
  const double wanted = std::clamp((ran + waited) / elapsed, 0.0, cores.cores);
  // Kept within wanted, so the denied share stays from 0 to 1: here 1.2 of 1.5 cores leaves 20%
  // denied.
  const double had = std::clamp(ran / elapsed, 0.0, wanted);
  ++samples;
  seconds += elapsed;
  wantedCoreSeconds += wanted * elapsed;
  hadCoreSeconds += had * elapsed;
}

}  // namespace consultation
