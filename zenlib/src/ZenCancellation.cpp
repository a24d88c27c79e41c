#include "ZenCancellation.h"

#include "ZenException.h"

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

ZenCancellation::ZenCancellation() : descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (descriptor < 0) throw ZenException("Unable to create a cancellation descriptor");
}

ZenCancellation::~ZenCancellation() { ::close(descriptor); }

void ZenCancellation::cancel() {
  // Nobody reads the counter, so it never falls back to zero: the descriptor stays readable. A full counter
  // (EAGAIN) is readable already.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof(one));
}

bool ZenCancellation::isCancelled() const {
  pollfd wait{descriptor, POLLIN, 0};
  return ::poll(&wait, 1, 0) > 0;
}
