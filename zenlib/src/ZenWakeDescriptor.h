#pragma once

// An event counter that wakes a poll from another thread: once raised, its descriptor is readable until lowered.
// Every member is safe to call from any thread.
class ZenWakeDescriptor {
 public:
  // Throws ZenException when the system gives no descriptor.
  ZenWakeDescriptor();
  ~ZenWakeDescriptor();
  ZenWakeDescriptor(const ZenWakeDescriptor&) = delete;
  ZenWakeDescriptor& operator=(const ZenWakeDescriptor&) = delete;

  void raise();
  void lower();
  bool isRaised() const;
  // For poll or select; read and written only through the members above.
  int getDescriptor() const { return descriptor; }

 private:
  const int descriptor;
};
