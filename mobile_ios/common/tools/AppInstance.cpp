#include "AppInstance.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

AppInstance::AppInstance(std::string name, fs::path folder) : instanceName(std::move(name)), root(std::move(folder)) {}

AppInstance::~AppInstance() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

void AppInstance::start(const std::string& program, const std::string& sessionCa,
                        const std::vector<std::string>& options) {
  fs::create_directories(root / "data" / "Mobile");
  fs::create_directories(root / "config");
  fs::create_directories(screenshots());
  testing_support::writeFile(root / "data" / "Mobile" / "RootCertificate.crt", sessionCa);

  std::vector<std::string> arguments = {program,
                                        "--data-root",
                                        (root / "data").string(),
                                        "--config-root",
                                        (root / "config").string(),
                                        "--screenshots",
                                        screenshots().string(),
                                        "--record-audio",
                                        (root / "played.wav").string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // Made before the fork: the child only execs. English texts whatever the machine's language.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = {"LANGUAGE=en"};
  for (char** variable = environ; *variable; ++variable) {
    if (!std::string(*variable).starts_with("LANGUAGE=")) variables.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string logPath = (root / "program.log").string();

  std::fflush(nullptr);
  pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start " + instanceName);
  if (pid == 0) {
    const int output = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

std::vector<fs::path> AppInstance::screenshotFiles() const {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(screenshots(), error)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

bool AppInstance::hasShown(const std::string& controller) const {
  const std::vector<fs::path> files = screenshotFiles();
  return std::any_of(files.begin(), files.end(), [&](const fs::path& file) {
    return file.filename().string().ends_with("-" + controller + ".png");
  });
}

int AppInstance::terminate(std::chrono::milliseconds bound) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  if (!testing_support::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, bound)) return -1;
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
