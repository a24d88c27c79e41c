/*
 * Each waitEvents pass builds fresh descriptor sets from the listener masks under managerLock,
 * waits in select without the lock, then takes the lock again to fill readyList for dispatchReady.
 * Since nothing is kept between passes, most registration hooks have nothing to do.
 * registrationVersion, read together with the sets, tells whether the results still fit the
 * registrations.
 */
#include "ZenSelectSocketEventManager.h"

#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

constexpr uint64_t kReadMask =
    ZenSocketListener::EventRead | ZenSocketListener::EventAccept | ZenSocketListener::EventClose;
constexpr uint64_t kWriteMask = ZenSocketListener::EventWrite | ZenSocketListener::EventConnect;

}  // namespace

ZenSelectSocketEventManager::ZenSelectSocketEventManager() {
  // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set, so the manager does
  // without a wake-up.
  if (wakeDescriptor && wakeDescriptor->getDescriptor() >= FD_SETSIZE) {
    ZENLOG(ZEN_LOG_WARNING, "Wake-up descriptor %d is too large for select: changes wait up to %d ms",
           wakeDescriptor->getDescriptor(), kWaitTimeoutMs);
    wakeDescriptor.reset();
  }
}

// Stops the thread while this class's overrides still exist; the base destructor would be too late
// for them.
ZenSelectSocketEventManager::~ZenSelectSocketEventManager() { stopThread(); }

void ZenSelectSocketEventManager::onEventsChanged(int, uint64_t) {}

void ZenSelectSocketEventManager::onDescriptorAdded(int descriptor, uint64_t) {
  if (descriptor >= FD_SETSIZE) {
    throw ZenException(
        formatString("Socket descriptor %d is too large for select (limit %d)", descriptor, FD_SETSIZE - 1));
  }
}

void ZenSelectSocketEventManager::onDescriptorRemoved(int) {}

void ZenSelectSocketEventManager::onDescriptorPurged(int) {}

void ZenSelectSocketEventManager::onPurgeDone() {}

void ZenSelectSocketEventManager::waitEvents() {
  fd_set readSet;
  fd_set writeSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  // With nothing to watch this stays -1, so select gets 0 descriptors and merely sleeps for the
  // time-out.
  int highest = -1;
  uint64_t waitedVersion = 0;
  {
    std::lock_guard<ZenCriticalSection> guard(managerLock);
    purge();
    // Purged: every entry is active, and its listener alive.
    for (const auto& [descriptor, entry] : descriptorEntries) {
      const uint64_t mask = entry->listener->eventMask;
      if ((mask & kReadMask) != 0) FD_SET(descriptor, &readSet);
      if ((mask & kWriteMask) != 0) FD_SET(descriptor, &writeSet);
      highest = std::max(highest, descriptor);
    }
    if (wakeDescriptor) {
      FD_SET(wakeDescriptor->getDescriptor(), &readSet);
      highest = std::max(highest, wakeDescriptor->getDescriptor());
    }
    waitedVersion = registrationVersion;
  }

  // The whole wait goes into the microseconds field, so kWaitTimeoutMs must stay below 1000.
  timeval timeout{0, kWaitTimeoutMs * 1000};
  const int count = ::select(highest + 1, &readSet, &writeSet, nullptr, &timeout);
  if (count < 0) {
    // Saved first, because the fcntl calls in dropClosedDescriptors may overwrite errno.
    const int errorNumber = errno;
    if (errorNumber != EBADF || !dropClosedDescriptors()) waitFailed("select", errorNumber);
    return;
  }
  if (count == 0) return;
  // Comes before the version check, which may return early: an unread wake-up would leave the
  // descriptor readable and end the next wait at once.
  if (wakeDescriptor && FD_ISSET(wakeDescriptor->getDescriptor(), &readSet)) consumeWakeUp();

  {
    std::lock_guard<ZenCriticalSection> guard(managerLock);
    // Registrations that changed during the wait make its results unreliable: the next pass waits again.
    if (waitedVersion != registrationVersion) return;
    readyList.clear();
    for (const auto& [descriptor, entry] : descriptorEntries) {
      uint64_t events = 0;
      if (FD_ISSET(descriptor, &readSet)) events |= ZenSocketListener::EventRead;
      if (FD_ISSET(descriptor, &writeSet)) events |= ZenSocketListener::EventWrite;
      entry->events = events;
      if (events != 0) readyList.push_back(entry.get());
    }
    if (readyList.empty()) return;
    // Set before the lock is released, so no thread holding managerLock sees the new list without
    // the flag.
    dispatching = true;
  }
  dispatchReady();
}

bool ZenSelectSocketEventManager::dropClosedDescriptors() {
  std::lock_guard<ZenCriticalSection> guard(managerLock);
  // Collected first, so that dropDescriptor does not run while the loop walks descriptorEntries.
  std::vector<int> closedDescriptors;
  for (const auto& [descriptor, entry] : descriptorEntries) {
    if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) closedDescriptors.push_back(descriptor);
  }
  for (const int descriptor : closedDescriptors) dropDescriptor(descriptor);
  return !closedDescriptors.empty();
}
