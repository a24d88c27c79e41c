/*
 * Forks a child to run a body that may crash, and polls for its end so that a hung child cannot
 * block the test run.
 */
#include "ChildProcess.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace app_test {

bool waitForChild(int pid, int& status, std::chrono::milliseconds timeout) {
  return testing_support::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
}

int runInChild(const std::function<void()>& body, std::chrono::milliseconds timeout) {
  // Output still buffered at the fork would be copied into the child and could be written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The crash reports of the children would bury the test's own output.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    body();
    _exit(0);
  }
  int status = 0;
  if (child < 0) return -1;
  if (!waitForChild(child, status, timeout)) {
    kill(child, SIGKILL);
    // Reaps the killed child, so the status returned reports SIGKILL.
    waitpid(child, &status, 0);
  }
  return status;
}

}  // namespace app_test
