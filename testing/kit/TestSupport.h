#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return folder; }
  std::string str() const { return folder.string(); }

 private:
  std::filesystem::path folder;
};

// The one bound of every wait for something that will come (a process's ready line or exit, a handshake, a join, a
// reply, a thread's end), and of the product's own time-outs in tests that are not about them: the base, times 4 in
// a sanitized build, times VISIO_TEST_TIME_SCALE where the environment sets it (a slow or busy machine raises it).
// A wait ends as soon as its event comes, so a generous bound costs nothing when the test passes. Where a bound is
// the point of a test, check it on a fake clock or from its lower side instead.
std::chrono::milliseconds patience(std::chrono::milliseconds base = std::chrono::seconds(10));
// The same in whole milliseconds, for the product's calls that take an int.
int patienceMilliseconds(std::chrono::milliseconds base = std::chrono::seconds(10));

// Polls the condition, a look every poll period, until it holds or the time-out passes; returns its last value.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = patience(),
               std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(1));

// Turns the step until the condition holds; false when the time-out passed first.
bool runUntil(const std::function<bool()>& condition, const std::function<void()>& step,
              std::chrono::milliseconds timeout = patience());

// A TCP port of 127.0.0.1 on which nothing listens: bound, then released.
uint16_t closedLoopbackPort();
// A TCP socket listening on 127.0.0.1 at an ephemeral port, which it stores in port; -1 when none could be made.
int listenOnLoopback(int backlog, uint16_t& port);

std::string readFile(const std::filesystem::path& path);
// Replaces the file's content.
void writeFile(const std::filesystem::path& path, std::string_view content);

// The names of this process's threads, as the system keeps them (the first 15 bytes).
std::vector<std::string> threadNames();
// How many of this process's threads carry the name, cut as the system cuts it.
size_t threadsNamed(const std::string& name);
// Waits until exactly count of this process's threads carry the name: a thread stays in the system's list for a
// moment after its join has returned. False when the count differs still once the time-out has passed.
bool waitForThreadsNamed(const std::string& name, size_t count, std::chrono::milliseconds timeout = patience());

// The processor time a clock has counted so far: a thread's (from pthread_getcpuclockid), by default the calling
// thread's. Throws std::runtime_error when the clock cannot be read.
std::chrono::nanoseconds processorTime(clockid_t clock = CLOCK_THREAD_CPUTIME_ID);

// Whether the system has put this process's thread (its id, as gettid gives it) to sleep: waiting on a lock or a
// condition.
bool threadSleeps(int thread);

}  // namespace testing_support
