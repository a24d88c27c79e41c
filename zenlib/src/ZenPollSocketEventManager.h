#pragma once

#include "ZenSocketEventManager.h"

#include <cstdint>
#include <vector>

#include <poll.h>

// Waits with poll, which serves descriptors of any number. A hang-up is reported as EventClose.
class ZenPollSocketEventManager : public ZenSocketEventManager {
 public:
  ZenPollSocketEventManager();
  ~ZenPollSocketEventManager() override;

  void onEventsChanged(int descriptor, uint64_t mask) override;

 protected:
  void onDescriptorAdded(int descriptor, uint64_t mask) override;
  void onDescriptorRemoved(int descriptor) override;
  void onDescriptorPurged(int descriptor) override;
  void onPurgeDone() override;
  void waitEvents() override;

 private:
  // The poll events that watch a mask.
  static short pollEvents(uint64_t mask);
  // One record per registered descriptor, in ascending order, each with its listener's current mask; an
  // entry whose removal is pending keeps its events.
  void rebuildPollDescriptors();

  // Changed under managerLock only when the registrations change.
  std::vector<pollfd> pollDescriptors;
  // The copy that the thread waits on without managerLock, with the wake-up descriptor last.
  std::vector<pollfd> waitDescriptors;
  uint64_t waitedVersion = UINT64_MAX;
};
