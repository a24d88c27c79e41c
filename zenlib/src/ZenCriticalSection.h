#pragma once

#include <mutex>

// Recursive lock that a class inherits (or holds) to lock itself; hold it through std::lock_guard or
// std::unique_lock so that it is released on every way out of a scope. The owning thread may lock it again
// and must unlock it as many times. Locking is allowed on const objects: it does not change their value.
class ZenCriticalSection {
 public:
  ZenCriticalSection() = default;
  virtual ~ZenCriticalSection();
  ZenCriticalSection(const ZenCriticalSection&) = delete;
  ZenCriticalSection& operator=(const ZenCriticalSection&) = delete;

  void lock() const;
  void unlock() const;

 private:
  mutable std::recursive_mutex mutex;
};
