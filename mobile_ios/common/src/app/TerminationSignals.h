#pragma once

#include <atomic>
#include <thread>

// SIGTERM and SIGINT end the application as its termination does. Both signals are blocked for the process and
// taken by a thread of their own, which posts the termination to the main loop: no signal handler touches the
// application. Make this before any other thread starts, so that every thread inherits the blocked signals.
class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void watch();

  std::atomic<bool> closing{false};
  std::thread watcher;
};
