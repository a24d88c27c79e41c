#pragma once

#include "ZenWakeDescriptor.h"

#include <chrono>

// A signal that cuts waits on a peer from another thread, for good: once cancelled, its descriptor stays readable,
// so a wait that polls it beside its own descriptors ends at once, and one that begins later does not wait at all.
// Every member is safe to call from any thread.
class ZenCancellation {
 public:
  // Throws ZenException when the system gives no descriptor.
  ZenCancellation() = default;

  // The wake-up is never lowered: the descriptor stays readable.
  void cancel() { wakeUp.raise(); }
  bool isCancelled() const { return wakeUp.isRaised(); }
  // Readable once cancelled; for poll, never to read from.
  int getDescriptor() const { return wakeUp.getDescriptor(); }

 private:
  ZenWakeDescriptor wakeUp;
};

// How a wait on a peer's descriptor ended.
enum class ZenWaitEnd { Ready, TimedOut, Cancelled };

// Waits until the descriptor reports one of the events (or an error or hang-up), the cancellation, when given, is
// cut, or the deadline passes; a cut wins over the rest, and a signal caught meanwhile does not end the wait. Throws
// ZenSocketException when the wait itself fails.
ZenWaitEnd waitForDescriptor(int descriptor, short events, std::chrono::steady_clock::time_point deadline,
                             const ZenCancellation* cancellation);
