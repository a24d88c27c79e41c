#pragma once

#include <cstddef>

namespace testing_support {

// Holds every new ZenThread before it begins, from construction until opened or destroyed, as a loaded machine
// may hold a thread past start's wait. One gate at a time. A test program that uses it links the thread library's
// test build (visio::zenlib_test_seams), whose threads call it; no other program does.
class ThreadStartGate {
 public:
  ThreadStartGate();
  // Opens the gate.
  ~ThreadStartGate();
  ThreadStartGate(const ThreadStartGate&) = delete;
  ThreadStartGate& operator=(const ThreadStartGate&) = delete;

  // Lets every held thread begin, and those that come later.
  void open();
  // How many threads wait at the gate now.
  size_t held() const;
};

}  // namespace testing_support

// Called by every new thread of the thread library's test build before it begins.
void zenThreadBeforeBeginForTesting();
