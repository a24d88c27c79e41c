#pragma once

// A signal that cuts waits on a peer from another thread, for good: once cancelled, its descriptor stays readable,
// so a wait that polls it beside its own descriptors ends at once, and one that begins later does not wait at all.
// Every member is safe to call from any thread.
class ZenCancellation {
 public:
  // Throws ZenException when the system gives no descriptor.
  ZenCancellation();
  ~ZenCancellation();
  ZenCancellation(const ZenCancellation&) = delete;
  ZenCancellation& operator=(const ZenCancellation&) = delete;

  void cancel();
  bool isCancelled() const;
  // Readable once cancelled; for poll, never to read from.
  int getDescriptor() const { return descriptor; }

 private:
  const int descriptor;
};
