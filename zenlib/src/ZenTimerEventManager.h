#pragma once

#include "ZenCriticalSection.h"
#include "ZenThread.h"
#include "ZenTimerListener.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>

// Calls armed listeners once their period has passed, at one-second resolution. Either started as a thread
// of its own, or left passive while another thread's loop calls processTimers.
//
// Deadlines are whole seconds of the monotonic clock in force, so a step of the wall clock or a change of
// daylight-saving time neither stalls nor hurries them. Arming, removing and passes may come from any thread, and
// onTimer may arm or remove listeners, its own included. Listeners are called without the lock held: an owner removes
// its listener and makes sure no pass is running before it deletes it.
class ZenTimerEventManager : public ZenThread {
 public:
  ZenTimerEventManager() = default;
  // Stops and joins a started thread; armed listeners are dropped without a call.
  ~ZenTimerEventManager() override;

  // Arms the listener for its period from now, after listeners already armed for the same second. A listener
  // added twice is armed twice. A period too long to count never comes due.
  void addListener(ZenTimerListener* listener);

  // Disarms every arming of the listener, including one due but not yet called by a pass.
  void removeListener(ZenTimerListener* listener);

  // One pass: calls the listeners whose deadline has come, in deadline then arming order; true when it found
  // some. An exception from onTimer leaves the pass, and the due listeners not yet called wait for the next one.
  // Costs one atomic read and takes no lock while nothing is armed.
  bool processTimers();

  // The thread body: passes until the manager is destroyed. It sleeps while nothing is due, and looks at the
  // clock at least once a second while listeners are armed. An exception from onTimer ends it.
  void run() override;

 private:
  // Calls the due listeners one by one, re-arming those that ask for it.
  void fire();
  // Keeps the lock-free view of the queues in step; the caller holds timersLock.
  void noteQueues();

  ZenCriticalSection timersLock;  // guards everything below but hasWork
  // Woken by the destructor and by every arming, so a stop is prompt and a listener due at once is not late.
  std::condition_variable_any wakeUp;
  bool stopRequested = false;
  bool armedSinceLastPass = false;
  std::multimap<uint64_t, ZenTimerListener*> timers;  // by deadline; equal deadlines keep their arming order
  std::deque<ZenTimerListener*> expired;              // due, waiting to be called
  std::atomic<bool> hasWork{false};                   // timers or expired hold an entry
};
