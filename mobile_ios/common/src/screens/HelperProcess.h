#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A program started in a process of its own (spawned and executed at once, never a forked copy of this one), its
// standard input and output one end of a socket whose other end this object holds. Every exchange waits until a
// deadline at most; the process is killed and reaped when the object goes.
class HelperProcess {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  enum class Transfer { kDone, kTimedOut, kClosed };

  // None when the socket or the process cannot be made (the reason is logged).
  static std::unique_ptr<HelperProcess> start(const std::string& program, const std::vector<std::string>& arguments);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  Transfer send(const void* data, size_t size, Deadline deadline);
  Transfer receive(void* data, size_t size, Deadline deadline);
  // Kills the process if it still runs and reaps it; how it ended, e.g. "killed by signal 9" or "exit status 1".
  std::string stop();
  bool running() const { return m_pid >= 0; }

 private:
  HelperProcess(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}
  // Waits until the socket is ready for the events or the deadline passes; false once it passed.
  bool await(short events, Deadline deadline) const;

  pid_t m_pid;
  int m_socket;
  std::string m_ending;
};
