/*
 * Hands each line to the sink or, when none is set, to standard error, under the mutex that also
 * guards replacing it.
 */
#include "PlatformLog.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex sinkLock;
LogSink currentSink;

}  // namespace

void writeLog(const std::string& line) {
  std::lock_guard<std::mutex> guard(sinkLock);
  if (currentSink) {
    // Runs with the lock held, so a sink must not call writeLog or setLogSink.
    currentSink(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> guard(sinkLock);
  LogSink previous = std::move(currentSink);
  currentSink = std::move(sink);
  return previous;
}

}  // namespace platform
