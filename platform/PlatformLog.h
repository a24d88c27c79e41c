#pragma once

#include <functional>
#include <string>

// The device's system log. On Linux it writes to standard error; tests replace the sink to capture lines.
namespace platform {

using LogSink = std::function<void(const std::string& line)>;

// Writes one line to the system log.
void writeLog(const std::string& line);

// Replaces the sink; an empty function restores standard error. Returns the previous sink.
LogSink setLogSink(LogSink sink);

}  // namespace platform
