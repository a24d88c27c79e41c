#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// One instance of the program in a process of its own, in a folder of its own: "data" (holding the session CA as
// "Mobile/RootCertificate.crt"), a fresh "config", "screenshots", "played.wav" and "program.log" (its output).
// Killed when still running at the end.
class AppInstance {
 public:
  AppInstance(std::string name, std::filesystem::path folder);
  ~AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  const std::string& name() const { return instanceName; }
  const std::filesystem::path& folder() const { return root; }
  std::filesystem::path screenshots() const { return root / "screenshots"; }

  // Writes the CA into the data folder and starts the program with the options, after the folder options.
  void start(const std::string& program, const std::string& sessionCa, const std::vector<std::string>& options);
  // The screenshot files so far, in order.
  std::vector<std::filesystem::path> screenshotFiles() const;
  // Whether a screenshot of the controller has been drawn.
  bool hasShown(const std::string& controller) const;
  // Ends the program with SIGTERM: its exit status, or -1 when it did not end in time or ended by a signal.
  int terminate(std::chrono::milliseconds bound);

 private:
  std::string instanceName;
  std::filesystem::path root;
  pid_t pid = -1;
};
