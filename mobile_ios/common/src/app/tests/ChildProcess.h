#pragma once

#include <chrono>
#include <functional>

namespace app_test {

// Runs the body in a forked child without core dumps and with its standard error discarded; the child exits 0 when the
// body returns. Answers the child's wait status; a child still running after the time-out is killed (SIGKILL).
int runInChild(const std::function<void()>& body, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits up to the time-out for the child to end: true with its wait status, false while it still runs.
bool waitForChild(int pid, int& status, std::chrono::milliseconds timeout);

}  // namespace app_test
