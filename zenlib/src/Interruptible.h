#pragma once

#include <atomic>

// Something a blocked reader waits on; once interrupted, waits that cannot be served fail. For good.
class Interruptible {
 public:
  virtual ~Interruptible() = default;

  virtual void interrupt() { interrupted = true; }
  virtual bool isInterrupted() const { return interrupted; }

 protected:
  std::atomic<bool> interrupted{false};
};
