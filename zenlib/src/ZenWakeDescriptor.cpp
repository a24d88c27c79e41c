/*
 * Wraps a non-blocking Linux eventfd as a flag: raising adds one to its counter, lowering reads
 * the counter back to zero, and a poll with no timeout tells whether it is above zero.
 */
#include "ZenWakeDescriptor.h"

#include "ZenException.h"

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

ZenWakeDescriptor::ZenWakeDescriptor() : descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (descriptor < 0) throw ZenException("Unable to create a wake-up descriptor");
}

ZenWakeDescriptor::~ZenWakeDescriptor() { ::close(descriptor); }

void ZenWakeDescriptor::raise() {
  // Fails only when the counter is full, which is readable already.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(descriptor, &one, sizeof(one));
}

void ZenWakeDescriptor::lower() {
  uint64_t count = 0;
  // One read clears any number of raises; on a zero counter it fails at once instead of blocking.
  [[maybe_unused]] const ssize_t read = ::read(descriptor, &count, sizeof(count));
}

bool ZenWakeDescriptor::isRaised() const {
  pollfd wait{descriptor, POLLIN, 0};
  return ::poll(&wait, 1, 0) > 0;
}
