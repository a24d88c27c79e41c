/*
 * Turns SIGTERM and SIGINT into a terminate call on the main loop, through a thread that waits for
 * them with sigwait.
 */
#include "TerminationSignals.h"

#include "Application.h"
#include "MainLoop.h"
#include "ZenLog.h"

#include <pthread.h>
#include <signal.h>

namespace {

sigset_t terminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  const sigset_t signals = terminationSignals();
  // Blocked before the thread starts, which inherits the mask. Threads already running keep
  // theirs, so this object must be made before them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  watcher = std::thread([this] { watch(); });
}

TerminationSignals::~TerminationSignals() {
  closing = true;
  // Wakes the watcher from sigwait; closing, set first, makes it return instead of terminating.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
}

void TerminationSignals::watch() {
  const sigset_t signals = terminationSignals();
  bool posted = false;
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (closing) return;
    // A second signal while the first termination runs changes nothing.
    if (posted) continue;
    posted = true;
    ZENLOG(ZEN_LOG_INFO, "Signal %d: terminating", received);
    platform::mainLoop().post([] { ui::Application::shared().terminate(); });
  }
}
