/*
 * Starts the host with its standard input and output tied to this process, then exchanges text
 * with it a line at a time. The constructor either leaves a running host and two open descriptors
 * or throws with nothing left open; the destructor ends the host and closes both.
 */
#include "WhiteboardHostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace consultation {

WhiteboardHostProcess::WhiteboardHostProcess(const std::string& program, const std::vector<std::string>& arguments) {
  // The commands go through a socket: sent with MSG_NOSIGNAL, a command to a host that has ended fails instead of
  // raising SIGPIPE, which would end this process.
  int input[2];
  int output[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    throw std::runtime_error("no socket for " + program);
  }
  // Close-on-exec keeps these descriptors out of the host; the copies dup2 makes below do not
  // inherit the flag, so it gets just its input and output.
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    throw std::runtime_error("no pipe for " + program);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The host's ends are closed here whether or not it started: with the pipe's write end still
  // open in this process, readLine would not see the output end.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  toHost = input[1];
  fromHost = output[0];
  if (spawned != 0) {
    // A constructor that throws gets no destructor call, so both descriptors are closed here.
    pid = -1;
    ::close(toHost);
    ::close(fromHost);
    throw std::runtime_error("cannot start " + program);
  }
}

WhiteboardHostProcess::~WhiteboardHostProcess() {
  // The wait reaps the host, also one that ended by itself, whose pid stays taken until then.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(toHost);
  ::close(fromHost);
}

std::optional<std::string> WhiteboardHostProcess::readLine(std::chrono::milliseconds timeout) {
  std::string line;
  for (;;) {
    pollfd waiting{fromHost, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char byte;
    // One byte at a time, so that nothing after the newline is taken from the next call's line. A
    // closed output reads as 0 bytes and gives none.
    if (::read(fromHost, &byte, 1) != 1) return std::nullopt;
    if (byte == '\n') return line;
    line += byte;
  }
}

bool WhiteboardHostProcess::command(const std::string& line) {
  const std::string text = line + "\n";
  return ::send(toHost, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

}  // namespace consultation
