/*
 * Runs a program as a child process in a folder of its own and follows it through that folder and
 * its process id. Starting first lays out the folders, certificate and scenario, then launches the
 * program with its output going to a log. Callers poll that log for step lines and the process for
 * its end. Whichever call sees the end passes the wait status to one place, which clears the
 * process id and keeps the exit status and a description for later questions.
 */
#include "AppInstance.h"

#include "EnglishProgram.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A file only the user may read from its creation on (mode 0600), as the secrets file beside it.
void writePrivateFile(const fs::path& path, const std::string& content) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) throw std::runtime_error("cannot create " + path.string());
  // The mode given to open counts only when it creates the file, so a file left from an earlier
  // run is narrowed here, before any content goes in.
  bool written = fchmod(descriptor, 0600) == 0;
  for (size_t done = 0; written && done < content.size();) {
    // A write may take only part of the content, so the loop goes on from what is done; a count of
    // 0 or -1 ends it as a failure. Empty content skips the loop and succeeds.
    const ssize_t count = write(descriptor, content.data() + done, content.size() - done);
    written = count > 0;
    if (written) done += static_cast<size_t>(count);
  }
  close(descriptor);
  if (!written) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

AppInstance::AppInstance(std::string name, fs::path folder) : instanceName(std::move(name)), root(std::move(folder)) {}

AppInstance::~AppInstance() { kill(); }

std::vector<std::string> AppInstance::prepare(const std::string& program, const std::string& sessionCa,
                                              const std::string& scenario, const std::vector<std::string>& options) {
  fs::create_directories(root / "data" / "Mobile");
  fs::create_directories(root / "config");
  fs::create_directories(screenshots());
  testing_support::writeFile(root / "data" / "Mobile" / "RootCertificate.crt", sessionCa);
  // It holds the account's password.
  writePrivateFile(root / "scenario.json", scenario);

  std::vector<std::string> arguments = {program,
                                        "--data-root",
                                        (root / "data").string(),
                                        "--config-root",
                                        (root / "config").string(),
                                        "--screenshots",
                                        screenshots().string(),
                                        "--record-audio",
                                        playedWav().string(),
                                        "--scenario",
                                        (root / "scenario.json").string(),
                                        "--record",
                                        record().string(),
                                        "--name",
                                        instanceName};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return arguments;
}

void AppInstance::start(const std::string& program, const std::string& sessionCa, const std::string& scenario,
                        const std::vector<std::string>& options) {
  pid = testing_support::startEnglishProgram(prepare(program, sessionCa, scenario, options), output());
  if (pid < 0) throw std::runtime_error("cannot start " + instanceName);
  wasStarted = true;
}

std::vector<fs::path> AppInstance::screenshotFiles() const {
  std::vector<fs::path> found;
  std::error_code error;
  // With the error code, a folder that doesn't exist yet gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(screenshots(), error)) found.push_back(entry.path());
  // Directory iteration has no set order.
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> AppInstance::newStepLines() {
  std::ifstream file(output(), std::ios::binary);
  file.seekg(static_cast<std::streamoff>(outputRead));
  std::string fresh((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  outputRead += fresh.size();
  partialLine += fresh;

  const std::string prefix = "[" + instanceName + "] ";
  std::vector<std::string> lines;
  // Only whole lines are taken. For an instance "a", reading "[a] one\n[a] t" returns "one" and
  // keeps "[a] t"; when "wo\n" follows, the next call returns "two". Lines without the prefix are
  // dropped.
  for (size_t end; (end = partialLine.find('\n')) != std::string::npos;) {
    const std::string line = partialLine.substr(0, end);
    partialLine.erase(0, end + 1);
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

bool AppInstance::running() {
  if (pid <= 0) return false;
  int status = 0;
  // WNOHANG makes this a poll: it returns 0 while the child runs, and its id once, when it has
  // ended.
  if (waitpid(pid, &status, WNOHANG) != pid) return true;
  reap(status);
  return false;
}

void AppInstance::reap(int waitStatus) {
  // Once waited for, the id may be reused by the system, so clearing it keeps later calls from
  // signalling another process.
  pid = -1;
  exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  if (WIFEXITED(waitStatus)) {
    ending = "status " + std::to_string(WEXITSTATUS(waitStatus));
  } else if (WIFSIGNALED(waitStatus)) {
    const int signal = WTERMSIG(waitStatus);
    ending = "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  } else {
    ending = "ended with wait status " + std::to_string(waitStatus);
  }
}

std::string AppInstance::howItEnded() const {
  if (!ending.empty()) return ending;
  return wasStarted ? "still running" : "not started";
}

int AppInstance::terminate(std::chrono::milliseconds bound) {
  // A process that had already ended keeps its own status, and askedToEnd stays false, so it still
  // counts as ended on its own.
  if (!running()) return exitStatus;
  askedToEnd = true;
  ::kill(pid, SIGTERM);
  // Each poll also collects the child, so exitStatus is set when the wait succeeds. On a time-out
  // the process is left running.
  if (!testing_support::waitUntil([&] { return !running(); }, bound)) return -1;
  return exitStatus;
}

void AppInstance::kill() {
  if (pid <= 0) return;
  wasKilled = true;
  ::kill(pid, SIGKILL);
  int status = 0;
  // This wait blocks until the child is gone, so no zombie is left.
  waitpid(pid, &status, 0);
  reap(status);
}
