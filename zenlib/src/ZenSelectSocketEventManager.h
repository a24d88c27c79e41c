#pragma once

#include "ZenSocketEventManager.h"

#include <cstdint>

// Waits with select, whose sets hold descriptors below FD_SETSIZE (1024) only: a larger one is refused at
// registration. A hang-up shows as readable and is reported as EventRead.
class ZenSelectSocketEventManager : public ZenSocketEventManager {
 public:
  ZenSelectSocketEventManager();
  ~ZenSelectSocketEventManager() override;

  // Nothing: the masks are read at every pass.
  void onEventsChanged(int descriptor, uint64_t mask) override;

 protected:
  // Refuses a descriptor that a set cannot hold.
  void onDescriptorAdded(int descriptor, uint64_t mask) override;
  void onDescriptorRemoved(int descriptor) override;
  void onDescriptorPurged(int descriptor) override;
  void onPurgeDone() override;
  void waitEvents() override;

 private:
  // After select found a descriptor that is not open: drops every such descriptor, and tells whether there
  // was one.
  bool dropClosedDescriptors();
};
