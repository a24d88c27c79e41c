/*
 * Measures how contended the machine is while a run goes on. A probe thread waits one period at a
 * time, notes how late it woke, and reads the count of runnable tasks from /proc/stat. It adds
 * these to running sums under a lock, and reading() turns the sums into means on request, at any
 * time before destruction. MachineReading then words the result for the summary.
 */
#include "MachineLoad.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

// The tasks of the whole machine running or waiting for a core at this instant (the reader among them); none where
// the system does not tell it.
std::optional<unsigned> runnableTasks() {
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    constexpr std::string_view kKey = "procs_running ";
    if (!line.starts_with(kKey)) continue;
    char* end = nullptr;
    const unsigned long count = std::strtoul(line.c_str() + kKey.size(), &end, 10);
    // strtoul leaves the end pointer at the start when it finds no digits, which tells an
    // unreadable count from a real 0.
    if (end == line.c_str() + kKey.size()) return std::nullopt;
    // Capped before the cast, so a huge value cannot wrap to a small one in the narrower type.
    return static_cast<unsigned>(std::min<unsigned long>(count, 1'000'000));
  }
  return std::nullopt;
}

unsigned onlineCores() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; one core is then assumed.
  return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

}  // namespace

std::string MachineReading::describe() const {
  char text[320];
  if (samples == 0) {
    std::snprintf(text, sizeof text, "%u cores, the tasks wanting one not read", cores);
    return text;
  }
  char load[48] = "";
  if (loadAverage) std::snprintf(load, sizeof load, ", load average %.2f", *loadAverage);
  std::snprintf(text, sizeof text,
                "%u cores, %.1f tasks running or waiting for one on average over the run (at most %u)%s; a probe "
                "thread woke %.1f ms late on average, %.1f ms at worst: %s",
                cores, runnableMean, runnablePeak, load, probeLateMeanMs, probeLateWorstMs,
                busy() ? "busy, every core wanted on average" : "not busy, cores to spare");
  return text;
}

std::string MachineReading::busyReason() const {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f tasks wanted its %u cores on average", runnableMean, cores);
  return text;
}

// The thread is the last member, so all the fields sample() uses are initialised before it starts.
MachineLoadProbe::MachineLoadProbe(std::chrono::milliseconds period)
    : period(period), cores(onlineCores()), probe([this] { sample(); }) {}

MachineLoadProbe::~MachineLoadProbe() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  // The flag was set under the lock, so the probe cannot miss it between its check and its wait.
  // The join comes after the lock is released, as the probe needs it to leave its loop.
  stopped.notify_all();
  probe.join();
}

MachineReading MachineLoadProbe::reading() const {
  MachineReading reading;
  double load = 0;
  if (getloadavg(&load, 1) == 1) reading.loadAverage = load;
  std::lock_guard guard(lock);
  reading.cores = cores;
  reading.samples = samples;
  // Without samples the means stay 0 and busy() is false.
  if (samples > 0) {
    reading.runnableMean = runnableSum / static_cast<double>(samples);
    reading.probeLateMeanMs = lateSumMs / static_cast<double>(samples);
  }
  reading.runnablePeak = runnablePeak;
  reading.probeLateWorstMs = lateWorstMs;
  return reading;
}

void MachineLoadProbe::sample() {
  std::unique_lock guard(lock);
  while (!stopping) {
    // Each due time is taken afresh, so one late wake does not add to the lateness of the next.
    const auto due = std::chrono::steady_clock::now() + period;
    if (stopped.wait_until(guard, due, [this] { return stopping; })) break;
    const double lateMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count();
    // The lock is dropped while the system is asked, so reading() never waits on that file.
    guard.unlock();
    const std::optional<unsigned> runnable = runnableTasks();
    guard.lock();
    // A round without a task count is left out whole, its lateness too, so both means share one
    // sample count.
    if (!runnable) continue;
    // The probe counts itself while it reads.
    const unsigned others = std::max(*runnable, 1u) - 1;
    ++samples;
    runnableSum += others;
    runnablePeak = std::max(runnablePeak, others);
    lateSumMs += std::max(lateMs, 0.0);
    lateWorstMs = std::max(lateWorstMs, lateMs);
  }
}
