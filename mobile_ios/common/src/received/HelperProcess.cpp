/*
 * Starts a program as a child process and exchanges bytes with it over a socket pair, under
 * bounds. Sending and receiving try the non-blocking socket first and wait, in short polls that
 * check the bounds and the cancel descriptor, only when it is not ready. Stopping kills and reaps
 * the child and records how it ended. A negative m_pid marks a child already reaped: exchanges
 * then report it closed, and the processor time stays at its last reading.
 */
#include "HelperProcess.h"

#include "ZenLog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// How often a wait looks at the helper's processor time: a page's budget is seconds, and a look costs a system call.
constexpr auto kCpuLookPeriod = std::chrono::milliseconds(20);

}  // namespace

std::unique_ptr<HelperProcess> HelperProcess::start(const std::string& program,
                                                    const std::vector<std::string>& arguments, int cancelFd,
                                                    int fileFd) {
  // The first end stays here, the second becomes the helper's. Both close on exec, but the copies
  // dup2 makes do not, so the helper keeps the socket only as its standard input and output.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    ZENLOG(ZEN_LOG_ERROR, "%s not started: no socket (%s)", program.c_str(), std::strerror(errno));
    return nullptr;
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // After the socket's: the socket's end may be the descriptor the file takes. A file already there loses its
  // close-on-exec.
  if (fileFd >= 0) posix_spawn_file_actions_adddup2(&actions, fileFd, kFileDescriptor);
  // The threads of this program block signals of their own; the helper starts with none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // Nothing of this program's environment either: the helper needs none, and reading it here would race with a
  // thread that sets a variable meanwhile.
  char* noEnvironment[] = {nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so the message below is made
  // from the result.
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), noEnvironment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While a copy of the helper's end stayed open here, the helper's exit would not show as the end
  // of the stream.
  close(ends[1]);
  if (failed != 0) {
    ZENLOG(ZEN_LOG_ERROR, "%s not started: %s", program.c_str(), std::strerror(failed));
    close(ends[0]);
    return nullptr;
  }
  // The flag belongs to this end alone: the helper's reads and writes on its own end still block.
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<HelperProcess>(new HelperProcess(pid, ends[0], cancelFd));
}

// Without a processor clock cpuTime stays at zero, and the deadline is the bound that ends a wait.
HelperProcess::HelperProcess(pid_t pid, int socket, int cancelFd) : m_pid(pid), m_socket(socket), m_cancelFd(cancelFd) {
  m_hasCpuClock = clock_getcpuclockid(pid, &m_cpuClock) == 0;
}

HelperProcess::~HelperProcess() { stop(); }

std::chrono::nanoseconds HelperProcess::cpuTime() {
  timespec spent{};
  if (m_pid >= 0 && m_hasCpuClock && clock_gettime(m_cpuClock, &spent) == 0) {
    m_lastCpuTime = std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
  }
  return m_lastCpuTime;
}

// The time left is rounded up, so 0.3 ms polls for 1 ms rather than spinning at zero. Cancelling
// wins when both descriptors are ready. A hang-up or error on the socket counts as ready too: the
// caller's next send or recv then finds out which it is.
HelperProcess::Transfer HelperProcess::await(short events, const Bounds& bounds) {
  for (;;) {
    if (cpuTime() >= bounds.cpuLimit) return Transfer::kOverTime;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(bounds.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Transfer::kStalled;
    pollfd ready[2] = {{m_socket, events, 0}, {m_cancelFd, POLLIN, 0}};
    const int count = poll(ready, m_cancelFd >= 0 ? 2 : 1, static_cast<int>(std::min(left, kCpuLookPeriod).count()));
    if (count < 0 && errno != EINTR) return Transfer::kClosed;
    if (count > 0 && ready[1].revents != 0) return Transfer::kCancelled;
    if (count > 0) return Transfer::kDone;
  }
}

HelperProcess::Transfer HelperProcess::send(const void* data, size_t size, const Bounds& bounds) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    if (m_pid < 0) return Transfer::kClosed;
    const ssize_t sent = ::send(m_socket, at, size, MSG_NOSIGNAL);
    if (sent > 0) {
      at += sent;
      size -= static_cast<size_t>(sent);
    } else if (errno == EAGAIN || errno == EINTR) {
      if (const Transfer waited = await(POLLOUT, bounds); waited != Transfer::kDone) return waited;
    } else {
      return Transfer::kClosed;
    }
  }
  return Transfer::kDone;
}

// Anything but kDone may leave part of the data read, and the stream out of step with its
// messages. A size of zero is done at once.
HelperProcess::Transfer HelperProcess::receive(void* data, size_t size, const Bounds& bounds) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    if (m_pid < 0) return Transfer::kClosed;
    const ssize_t got = ::recv(m_socket, at, size, 0);
    if (got > 0) {
      at += got;
      size -= static_cast<size_t>(got);
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (const Transfer waited = await(POLLIN, bounds); waited != Transfer::kDone) return waited;
    } else {
      return Transfer::kClosed;
    }
  }
  return Transfer::kDone;
}

// Later calls return the first one's answer. The time is read before the kill because the clock
// goes with the process. A helper that had already exited stays a zombie until waitpid, so its
// number cannot have been reused and its own exit status is the one found.
std::string HelperProcess::stop() {
  if (m_pid < 0) return m_ending;
  cpuTime();
  close(m_socket);
  kill(m_pid, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(m_pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  m_pid = -1;
  if (reaped < 0) {
    m_ending = "not reaped: " + std::string(std::strerror(errno));
  } else if (WIFSIGNALED(status)) {
    m_ending = "killed by signal " + std::to_string(WTERMSIG(status));
    m_faulted = WTERMSIG(status) != SIGKILL && WTERMSIG(status) != SIGXCPU;
  } else {
    m_exitStatus = WEXITSTATUS(status);
    m_ending = "exit status " + std::to_string(m_exitStatus);
  }
  return m_ending;
}
