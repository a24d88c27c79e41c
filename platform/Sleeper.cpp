/*
 * Keeps the sleeper in an atomic pointer and, when it is null, sleeps on the monotonic clock until
 * now plus the duration.
 */
#include "Sleeper.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Sleeper*> sleeperInForce{nullptr};

}  // namespace

void sleepFor(ClockSource::Duration duration) {
  if (Sleeper* sleeper = sleeperInForce.load(std::memory_order_acquire)) {
    sleeper->sleepFor(duration);
    return;
  }
  const ClockSource& clock = monotonicClock();
  clock.sleepUntil(clock.now() + duration);
}

// The release pairs with the acquire in sleepFor, so a thread that sees the pointer also sees the
// sleeper's finished construction.
void setSleeper(Sleeper* sleeper) { sleeperInForce.store(sleeper, std::memory_order_release); }

}  // namespace platform
