/*
 * Runs the wait passes of a poll-based event loop and keeps the arrays they need. Registration
 * changes update pollDescriptors; the waiting thread copies it to waitDescriptors under
 * managerLock, polls the copy without the lock and turns the results into events on the entries.
 * registrationVersion ties the two together: a changed version renews the copy, and results are
 * dropped when it changes during the wait. The arrays follow the order of descriptorEntries, so
 * results are matched to entries by position.
 */
#include "ZenPollSocketEventManager.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

ZenPollSocketEventManager::ZenPollSocketEventManager() = default;

// The thread must end while this class's arrays still exist, because waitEvents uses them.
ZenPollSocketEventManager::~ZenPollSocketEventManager() { stopThread(); }

void ZenPollSocketEventManager::onEventsChanged(int descriptor, uint64_t mask) {
  std::lock_guard<ZenCriticalSection> guard(managerLock);
  const auto record = std::find_if(pollDescriptors.begin(), pollDescriptors.end(),
                                   [descriptor](const pollfd& each) { return each.fd == descriptor; });
  if (record == pollDescriptors.end()) return;
  record->events = pollEvents(mask);
  record->revents = 0;
  // The new version makes the thread renew its copy and drop results found with the old mask; the
  // wake-up saves waiting for the timeout.
  ++registrationVersion;
  wakeUp();
}

void ZenPollSocketEventManager::onDescriptorAdded(int, uint64_t) { rebuildPollDescriptors(); }

void ZenPollSocketEventManager::onDescriptorRemoved(int) { rebuildPollDescriptors(); }

// Nothing to do for a single descriptor: onPurgeDone rebuilds once for the whole purge.
void ZenPollSocketEventManager::onDescriptorPurged(int) {}

void ZenPollSocketEventManager::onPurgeDone() { rebuildPollDescriptors(); }

short ZenPollSocketEventManager::pollEvents(uint64_t mask) {
  short events = POLLERR;
  // A pending accept shows as readable and a finished connect as writable, so each pair shares a
  // poll flag.
  if ((mask & (ZenSocketListener::EventRead | ZenSocketListener::EventAccept)) != 0) events |= POLLIN;
  if ((mask & (ZenSocketListener::EventWrite | ZenSocketListener::EventConnect)) != 0) events |= POLLOUT;
  // Linux signals a TCP peer's close by POLLRDHUP; POLLHUP comes only once both directions are shut.
  if ((mask & ZenSocketListener::EventClose) != 0) events |= POLLHUP | POLLRDHUP;
  return events;
}

// Fills a new array while the old one can still be searched, then swaps them. The binary search
// relies on the old one being sorted by descriptor.
void ZenPollSocketEventManager::rebuildPollDescriptors() {
  std::vector<pollfd> rebuilt;
  rebuilt.reserve(descriptorEntries.size());
  for (const auto& [descriptor, entry] : descriptorEntries) {
    short events = 0;
    if (entry->active) {
      events = pollEvents(entry->listener->eventMask);
    } else {
      // Removed in this dispatch, its listener may be gone already: it keeps what it was watched for.
      const auto previous = std::lower_bound(pollDescriptors.begin(), pollDescriptors.end(), descriptor,
                                             [](const pollfd& record, int wanted) { return record.fd < wanted; });
      if (previous != pollDescriptors.end() && previous->fd == descriptor) events = previous->events;
    }
    rebuilt.push_back(pollfd{descriptor, events, 0});
  }
  pollDescriptors.swap(rebuilt);
}

void ZenPollSocketEventManager::waitEvents() {
  {
    std::lock_guard<ZenCriticalSection> guard(managerLock);
    // Comes before the copy, since the end of a purge rebuilds pollDescriptors.
    purge();
    if (waitedVersion != registrationVersion) {
      waitDescriptors.assign(pollDescriptors.begin(), pollDescriptors.end());
      if (wakeDescriptor) waitDescriptors.push_back(pollfd{wakeDescriptor->getDescriptor(), POLLIN, 0});
      waitedVersion = registrationVersion;
    }
  }

  const int count = ::poll(waitDescriptors.data(), waitDescriptors.size(), kWaitTimeoutMs);
  if (count < 0) {
    waitFailed("poll", errno);
    return;
  }
  if (count == 0) return;
  // The wake-up record is the last one. It is consumed even if the results are dropped below, or
  // the next poll would return at once.
  if (wakeDescriptor && waitDescriptors.back().revents != 0) consumeWakeUp();

  {
    std::lock_guard<ZenCriticalSection> guard(managerLock);
    // Registrations that changed during the wait make its results unreliable: the next pass waits again.
    if (waitedVersion != registrationVersion) return;
    readyList.clear();
    std::vector<int> closedDescriptors;
    auto record = waitDescriptors.begin();
    for (const auto& [descriptor, entry] : descriptorEntries) {
      // The record advances for a closed descriptor too, to keep both sequences in step.
      const short found = (record++)->revents;
      if ((found & POLLNVAL) != 0) {
        closedDescriptors.push_back(descriptor);
        continue;
      }
      uint64_t events = 0;
      if ((found & POLLIN) != 0) events |= ZenSocketListener::EventRead;
      if ((found & POLLOUT) != 0) events |= ZenSocketListener::EventWrite;
      if ((found & (POLLHUP | POLLRDHUP)) != 0) events |= ZenSocketListener::EventClose;
      entry->events = events;
      if (events != 0) readyList.push_back(entry.get());
    }
    // Dropped after the loop, so that descriptorEntries does not change while it is iterated.
    for (const int descriptor : closedDescriptors) dropDescriptor(descriptor);
    if (readyList.empty()) return;
    dispatching = true;
  }
  dispatchReady();
}
