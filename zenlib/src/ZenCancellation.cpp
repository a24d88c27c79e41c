/*
 * Polls a descriptor together with the cancellation's own, in a loop that checks the cancellation
 * and then the deadline before each poll.
 */
#include "ZenCancellation.h"

#include "ZenSocketException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <poll.h>

ZenWaitEnd waitForDescriptor(int descriptor, short events, std::chrono::steady_clock::time_point deadline,
                             const ZenCancellation* cancellation) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (cancellation && cancellation->isCancelled()) return ZenWaitEnd::Cancelled;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return ZenWaitEnd::TimedOut;
    // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with a timeout of 0.
    const int64_t leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // poll ignores a descriptor of -1 and leaves its revents at 0.
    pollfd waits[] = {{descriptor, events, 0}, {cancellation ? cancellation->getDescriptor() : -1, POLLIN, 0}};
    const int ready = ::poll(waits, 2, static_cast<int>(std::min<int64_t>(leftMs, INT_MAX)));
    if (ready < 0 && errno != EINTR) throw ZenSocketException("Unable to wait for the socket");
    // When both are readable the loop goes round once more, and the check at its top returns
    // Cancelled.
    if (ready > 0 && waits[0].revents != 0 && waits[1].revents == 0) return ZenWaitEnd::Ready;
  }
}
