#pragma once

#include "TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace consultation {

// wb_test_host in a process of its own (the whiteboard manager is a process-wide singleton, so the host cannot
// share the client's process), its standard input on a socket and its output on a pipe; killed when still running
// at the end.
class WhiteboardHostProcess {
 public:
  WhiteboardHostProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~WhiteboardHostProcess();
  WhiteboardHostProcess(const WhiteboardHostProcess&) = delete;
  WhiteboardHostProcess& operator=(const WhiteboardHostProcess&) = delete;

  // The next line the host prints; none when it printed none within the time-out or closed its output.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = testing_support::patience());
  // One command line; false when it could not be written, as when the host has ended.
  bool command(const std::string& line);

 private:
  pid_t pid = -1;
  int toHost = -1;
  int fromHost = -1;
};

}  // namespace consultation
