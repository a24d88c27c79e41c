#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// wb_test_host as a child process with its standard input and output on pipes; killed when still running at the
// end.
class WbHostProcess {
 public:
  WbHostProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~WbHostProcess();
  WbHostProcess(const WbHostProcess&) = delete;
  WbHostProcess& operator=(const WbHostProcess&) = delete;

  // The next line the host prints, within ten seconds.
  std::optional<std::string> readLine();
  // One command line; false when it could not be written.
  bool command(const std::string& line);

 private:
  pid_t pid = -1;
  int toHost = -1;
  int fromHost = -1;
};
