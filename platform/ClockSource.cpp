/*
 * Supplies the steady-clock implementation and an atomic pointer to the clock in force, which
 * monotonicClock() reads at each call, so a replacement takes effect from the next call.
 */
#include "ClockSource.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

class SystemClock final : public ClockSource {
 public:
  Duration now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }

 protected:
  std::chrono::steady_clock::duration longestWait(Duration deadline) const override {
    const Duration left = deadline - now();
    // A deadline already passed gives zero: at 7 s, a deadline of 5 s leaves -2 s, and the wait
    // does not block.
    return left > Duration::zero() ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(left)
                                   : std::chrono::steady_clock::duration::zero();
  }
};

const SystemClock systemClock;
std::atomic<const ClockSource*> clockInForce{&systemClock};

}  // namespace

// Nothing notifies the local condition; the loop rereads the clock after each bounded wait, since
// one may end early.
void ClockSource::sleepUntil(Duration deadline) const {
  std::condition_variable_any condition;
  std::mutex mutex;
  std::unique_lock lock(mutex);
  while (now() < deadline) waitUntil(condition, lock, deadline);
}

const ClockSource& ClockSource::system() { return systemClock; }

const ClockSource& monotonicClock() { return *clockInForce.load(std::memory_order_acquire); }

void setMonotonicClock(const ClockSource* clock) {
  clockInForce.store(clock ? clock : &systemClock, std::memory_order_release);
}

}  // namespace platform
