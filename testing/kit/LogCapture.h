#pragma once

#include "PlatformLog.h"
#include "ZenLog.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Sends the logger's output to the platform log only and records its lines while it lives.
class LogCapture {
 public:
  explicit LogCapture(bool debug = false) : previousMask(ZenLog::getMask()) {
    previousSink = platform::setLogSink([state = state](const std::string& line) {
      std::lock_guard<std::mutex> guard(state->lock);
      state->captured.push_back(line);
    });
    ZenLog::setMask(ZEN_LOG_TO_PLATFORM);
    ZenLog::setDebug(debug);
  }

  ~LogCapture() {
    ZenLog::setMask(previousMask);
    ZenLog::setDebug((previousMask & ZEN_LOG_DEBUG) != 0);
    platform::setLogSink(previousSink);
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(state->lock);
    return state->captured;
  }

  bool contains(const std::string& line) {
    std::lock_guard<std::mutex> guard(state->lock);
    return std::find(state->captured.begin(), state->captured.end(), line) != state->captured.end();
  }

  size_t count(const std::string& line) {
    std::lock_guard<std::mutex> guard(state->lock);
    return static_cast<size_t>(std::count(state->captured.begin(), state->captured.end(), line));
  }

  size_t countStartingWith(const std::string& start) {
    std::lock_guard<std::mutex> guard(state->lock);
    return static_cast<size_t>(std::count_if(state->captured.begin(), state->captured.end(),
                                             [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
  }

 private:
  // On the heap: a std::mutex never tells ThreadSanitizer it is destroyed, so one on the stack would inherit the
  // lock order of whatever mutex used its address in an earlier test; freed memory forgets it.
  struct State {
    std::mutex lock;
    std::vector<std::string> captured;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  uint32_t previousMask;
  platform::LogSink previousSink;
};

}  // namespace testing_support
