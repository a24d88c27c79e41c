#include "AppInstance.h"

#include "EnglishProgram.h"
#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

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
  pid = testing_support::startEnglishProgram(arguments, root / "program.log");
  if (pid < 0) throw std::runtime_error("cannot start " + instanceName);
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
