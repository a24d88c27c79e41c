#pragma once

#include "PlatformLog.h"
#include "ZenLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Sends the logger's output to the platform log only and records its lines while it lives.
class LogCapture {
 public:
  explicit LogCapture(bool debug = false) : previousMask(ZenLog::getMask()) {
    previousSink = platform::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock);
      captured.push_back(line);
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
    std::lock_guard<std::mutex> guard(lock);
    return captured;
  }

  bool contains(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    return std::find(captured.begin(), captured.end(), line) != captured.end();
  }

  size_t count(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count(captured.begin(), captured.end(), line));
  }

  size_t countStartingWith(const std::string& start) {
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<size_t>(std::count_if(captured.begin(), captured.end(),
                                             [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
  }

 private:
  uint32_t previousMask;
  platform::LogSink previousSink;
  std::mutex lock;
  std::vector<std::string> captured;
};

}  // namespace testing_support
