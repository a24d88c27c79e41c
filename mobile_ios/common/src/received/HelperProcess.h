#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A program started in a process of its own (spawned and executed at once, never a forked copy of this one, with no
// environment), its standard input and output one end of a socket whose other end this object holds. Every exchange
// ends at a bound on the helper's processor time and a later one on the wall clock, or at once when another thread
// cancels it; the process is killed and reaped when the object goes.
class HelperProcess {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  enum class Transfer { kDone, kOverTime, kStalled, kCancelled, kClosed };

  // When an exchange stops: the helper's processor time, since it started, has reached cpuLimit (what the helper
  // does costs it that, whatever else the machine runs), or the wall clock has passed the deadline (a helper that
  // stalls or waits).
  struct Bounds {
    std::chrono::nanoseconds cpuLimit;
    Deadline deadline;
  };

  // The descriptor the helper finds the file it is given at.
  static constexpr int kFileDescriptor = 3;

  // None when the socket or the process cannot be made (the reason is logged). Each exchange ends at once, as
  // cancelled, when cancelFd (an event counter of another thread's, or -1 for none) becomes readable. fileFd, an
  // open file of this program's (or -1 for none), is the helper's kFileDescriptor.
  static std::unique_ptr<HelperProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                              int cancelFd = -1, int fileFd = -1);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  Transfer send(const void* data, size_t size, const Bounds& bounds);
  Transfer receive(void* data, size_t size, const Bounds& bounds);
  // The processor time the helper has spent, its own and the kernel's for it; what it last was once it ended.
  std::chrono::nanoseconds cpuTime();
  // Kills the process if it still runs and reaps it; how it ended, e.g. "killed by signal 9" or "exit status 1".
  std::string stop();
  bool running() const { return m_pid >= 0; }
  // Once stopped: its exit status, or -1 when a signal ended it or it was not reaped.
  int exitStatus() const { return m_exitStatus; }
  // Once stopped: whether a signal of its own doing ended it (a crash, an abort, a sanitizer's report), rather than
  // an exit, the kill of stop, or one of its limits (the kernel's kill, or its processor-time limit's SIGXCPU).
  bool faulted() const { return m_faulted; }
  pid_t pid() const { return m_pid; }

 private:
  HelperProcess(pid_t pid, int socket, int cancelFd);
  // Waits until the socket is ready for the events; why not when a bound passed or the exchange was cancelled.
  Transfer await(short events, const Bounds& bounds);

  pid_t m_pid;
  int m_socket;
  int m_cancelFd;
  clockid_t m_cpuClock{};
  bool m_hasCpuClock = false;
  std::chrono::nanoseconds m_lastCpuTime{0};
  std::string m_ending;
  int m_exitStatus = -1;
  bool m_faulted = false;
};
