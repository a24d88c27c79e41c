/*
 * Gives tests their common tools: time-outs scaled to the build and machine, polling waits,
 * loopback sockets, temporary files, and a look at the process's own threads through Linux's
 * /proc. The waits build on one another: runUntil and waitForThreadsNamed hand waitUntil a
 * condition, and waitUntil polls it on the calling thread against the steady clock. Waits do not
 * scale their time-out themselves; that happens only where patience is called.
 */
#include "TestSupport.h"

#include "SanitizedBuild.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp replaces the Xs in place, so the string must be writable and holds the real path only
  // after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "visio-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  folder = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // With an error code remove_all reports a failure there instead of throwing, which in a
  // destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::chrono::milliseconds patience(std::chrono::milliseconds base) {
  // Worked out once, at the first call; later changes to the environment variable have no effect.
  static const double scale = [] {
#ifdef VISIO_SANITIZED_BUILD
    double factor = 4;
#else
    double factor = 1;
#endif
    if (const char* setting = std::getenv("VISIO_TEST_TIME_SCALE")) {
      char* end = nullptr;
      const double raised = std::strtod(setting, &end);
      // The setting multiplies the build's factor: 2.5 in a sanitized build gives 4 * 2.5 = 10, so
      // 1000 ms become 10000. Text without a leading number, or a value outside 1 to 1000, is
      // ignored.
      if (end != setting && raised >= 1 && raised <= 1000) factor *= raised;
    }
    return factor;
  }();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(base.count() * scale));
}

int patienceMilliseconds(std::chrono::milliseconds base) { return static_cast<int>(patience(base).count()); }

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds pollPeriod) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // One last look, since the condition may have come true while this thread slept or was held
    // up. Even a time-out of 0 checks it.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(pollPeriod);
  }
  return true;
}

bool runUntil(const std::function<bool()>& condition, const std::function<void()>& step,
              std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        // The step runs only while the condition fails, and its effect is seen at the next poll.
        if (condition()) return true;
        step();
        return false;
      },
      timeout);
}

// The system picks a free port, which is closed again before the return. It is not reserved, so
// connects are refused only until something else binds it.
uint16_t closedLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

// On success the caller owns the descriptor; on failure port is left untouched.
int listenOnLoopback(int backlog, uint16_t& port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  if (descriptor < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(descriptor, backlog) != 0 ||
      ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(descriptor);
    return -1;
  }
  port = ntohs(address.sin_port);
  return descriptor;
}

// A file that cannot be opened gives an empty string, like an empty file.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
  // The temporary stream closes at the end of the statement, so the content is flushed before the
  // return.
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  std::error_code ignored;  // a thread may end while its folder is read
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

size_t threadsNamed(const std::string& name) {
  const std::vector<std::string> names = threadNames();
  // Linux keeps only the first 15 characters of a thread's name, so the wanted name is cut
  // likewise; longer names that share them are counted together.
  return static_cast<size_t>(std::count(names.begin(), names.end(), name.substr(0, 15)));
}

bool waitForThreadsNamed(const std::string& name, size_t count, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return threadsNamed(name) == count; }, timeout);
}

bool threadSleeps(int thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread's name stands in parentheses and may itself contain one, so the last closing one
  // marks its end; the state letter follows. A thread that is gone gives an empty line and so
  // false.
  const size_t name = line.rfind(')');
  return name != std::string::npos && line.compare(name, 3, ") S") == 0;
}

std::chrono::nanoseconds processorTime(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) throw std::runtime_error("the processor-time clock cannot be read");
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace testing_support
