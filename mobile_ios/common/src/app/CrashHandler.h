#pragma once

#include <cstdint>

// What happens when the process crashes: a fatal signal or an uncaught C++ exception is logged with the stack and,
// for the first ten crashes of the process, the newest log file is filed as a log batch (a folder of the batch
// root named by the time in milliseconds, holding the log under its own name and an empty "logs.txt"), so that
// the next batch upload sends it. The signal side runs inside a signal handler: everything it needs besides the
// time is prepared when the handlers are installed, and it calls only async-signal-safe functions.
class CrashHandler {
 public:
  // Crashes that write a batch; later ones are only logged.
  static constexpr int32_t kMostHandledCrashes = 10;

  // A write to a closed socket or pipe then fails with EPIPE instead of ending the process.
  static void ignoreBrokenPipes();

  // Looks up the batch root and the newest log file (opened for the signal side's lines), loads the unwinder,
  // then handles SIGABRT, SIGILL, SIGSEGV, SIGFPE and SIGBUS and makes handleException the terminate handler.
  static void install();

  // Counts one crash for the whole process (never reset); true while the count is at most kMostHandledCrashes.
  static bool countCrash();

  // The fatal-signal handler: logs the signal and the stack, then handles the crash unless ten were handled.
  static void signalHandler(int sig);
  // The uncaught-exception handler, in force through std::set_terminate: logs the exception's text and the stack,
  // handles the crash unless ten were handled, then aborts with the default action.
  [[noreturn]] static void handleException();

  // Files the newest log known at install as a log batch (nothing without one), restores the default action of
  // the handled signals and sends the signal to the process (0 sends none). Async-signal-safe.
  static void handleCrash(int sig);

  // The calling thread's stack, through the logger.
  static void logStackTrace();
};
