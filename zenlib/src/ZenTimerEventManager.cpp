#include "ZenTimerEventManager.h"

#include "ClockSource.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

ZenTimerEventManager::~ZenTimerEventManager() {
  {
    std::lock_guard<ZenCriticalSection> guard(timersLock);
    stopRequested = true;
    wakeUp.notify_all();
  }
  join();
}

void ZenTimerEventManager::addListener(ZenTimerListener* listener) {
  std::lock_guard<ZenCriticalSection> guard(timersLock);
  const uint64_t now = platform::monotonicClock().wholeSeconds();
  const uint64_t period = listener->getPeriod();
  const uint64_t latest = std::numeric_limits<uint64_t>::max();
  // A wrapped sum would make the listener due at once.
  const uint64_t deadline = period > latest - now ? latest : now + period;
  // A multimap inserts after the entries with an equal key.
  timers.emplace(deadline, listener);
  armedSinceLastPass = true;
  noteQueues();
  wakeUp.notify_all();
}

void ZenTimerEventManager::removeListener(ZenTimerListener* listener) {
  std::lock_guard<ZenCriticalSection> guard(timersLock);
  std::erase_if(timers, [listener](const auto& entry) { return entry.second == listener; });
  // A due listener left over by a pass that threw must not be called after its owner has let it go.
  std::erase(expired, listener);
  noteQueues();
}

bool ZenTimerEventManager::processTimers() {
  if (!hasWork.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<ZenCriticalSection> guard(timersLock);
    if (!timers.empty()) {
      const auto due = timers.upper_bound(platform::monotonicClock().wholeSeconds());
      for (auto entry = timers.begin(); entry != due; ++entry) expired.push_back(entry->second);
      timers.erase(timers.begin(), due);
      noteQueues();
    }
    if (expired.empty()) return false;
  }
  fire();
  return true;
}

void ZenTimerEventManager::run() {
  SetThreadName("ZenTimerEventManager Thread");
  std::unique_lock<ZenCriticalSection> lock(timersLock);
  while (!stopRequested) {
    armedSinceLastPass = false;
    lock.unlock();
    const bool fired = processTimers();
    lock.lock();
    if (fired) continue;
    const auto woken = [this] { return stopRequested || armedSinceLastPass; };
    if (timers.empty()) {
      wakeUp.wait(lock, woken);
      continue;
    }
    // Until the next whole second of the clock in force, which a test's clock may reach without real time, or the
    // earliest deadline if that is sooner: the clock may have passed it since the pass looked, and a wait to the
    // second after would call that listener a second late (never, on a clock that moves no further).
    const platform::ClockSource& clock = platform::monotonicClock();
    const uint64_t nextSecond = std::min(timers.begin()->first, clock.wholeSeconds() + 1);
    while (!woken() && clock.wholeSeconds() < nextSecond) {
      clock.waitUntil(wakeUp, lock, std::chrono::seconds(nextSecond));
    }
  }
}

void ZenTimerEventManager::fire() {
  for (;;) {
    ZenTimerListener* listener;
    {
      std::lock_guard<ZenCriticalSection> guard(timersLock);
      if (expired.empty()) return;
      listener = expired.front();
      expired.pop_front();
      noteQueues();
    }
    // Re-armed from the end of the call, so a slow call delays the next one.
    if (listener->onTimer()) addListener(listener);
  }
}

void ZenTimerEventManager::noteQueues() {
  hasWork.store(!timers.empty() || !expired.empty(), std::memory_order_release);
}
