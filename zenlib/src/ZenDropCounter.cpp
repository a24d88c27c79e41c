/*
 * Turns repeatable events into rate-limited log lines, one tally per cause. Both entry points
 * store the latest text in the tally and hand it to add, which logs at once or leaves the amount
 * unlogged. What is held back waits for a later event of the cause, a due report or the
 * destructor; logLine then clears it and restarts the interval.
 */
#include "ZenDropCounter.h"

#include "ClockSource.h"
#include "ZenLog.h"

ZenDropCounter::~ZenDropCounter() { reportAll(); }

void ZenDropCounter::count(const char* cause, const std::string& source, uint64_t amount) {
  Tally& tally = tallies[cause];
  tally.lastSource = source;
  add(cause, tally, amount);
}

void ZenDropCounter::note(const char* cause, int level, const std::string& line) {
  Tally& tally = tallies[cause];
  tally.noted = true;
  tally.level = level;
  tally.lastSource = line;
  add(cause, tally, 1);
}

void ZenDropCounter::add(const char* cause, Tally& tally, uint64_t amount) {
  tally.unlogged += amount;
  tally.total += amount;
  const std::chrono::nanoseconds now = platform::monotonicClock().now();
  // A fresh tally's lastLine is zero, so without the logged flag a clock still below the interval
  // would hold back the first event.
  if (!tally.logged || now >= tally.lastLine + kInterval) logLine(cause, tally, now);
}

void ZenDropCounter::reportDue() {
  const std::chrono::nanoseconds now = platform::monotonicClock().now();
  for (auto& [cause, tally] : tallies)
    if (tally.unlogged > 0 && now >= tally.lastLine + kInterval) logLine(cause, tally, now);
}

// Reads no clock: it also runs from the destructor, which may come after the clock's own at exit.
void ZenDropCounter::reportAll() {
  for (auto& [cause, tally] : tallies)
    if (tally.unlogged > 0) logLine(cause, tally, tally.lastLine);
}

uint64_t ZenDropCounter::total(const char* cause) const {
  const auto found = tallies.find(cause);
  return found == tallies.end() ? 0 : found->second.total;
}

void ZenDropCounter::logLine(const std::string& cause, Tally& tally, std::chrono::nanoseconds now) {
  if (tally.noted && tally.unlogged == 1) {
    ZENLOG(tally.level, "%s", tally.lastSource.c_str());
  } else if (tally.noted) {
    // The newest line stands for itself, so 4 unlogged events give "and 3 more".
    ZENLOG(tally.level, "%s (and %llu more since the last report)", tally.lastSource.c_str(),
           static_cast<unsigned long long>(tally.unlogged - 1));
  } else {
    ZENLOG(ZEN_LOG_WARNING, "Dropped %llu %s(s) since the last report: %s (last from %s)",
           static_cast<unsigned long long>(tally.unlogged), item.c_str(), cause.c_str(), tally.lastSource.c_str());
  }
  tally.unlogged = 0;
  tally.lastLine = now;
  tally.logged = true;
}
