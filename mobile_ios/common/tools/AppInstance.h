#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// One instance of the program in a process of its own, in a folder of its own: "data" (holding the session CA as
// "Mobile/RootCertificate.crt"), a fresh "config", "screenshots", "scenario.json" (mode 0600: it holds the
// password), "record.jsonl", "played.wav" and "program.log" (its output). Killed when still running at the end.
class AppInstance {
 public:
  AppInstance(std::string name, std::filesystem::path folder);
  ~AppInstance();
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  const std::string& name() const { return instanceName; }
  const std::filesystem::path& folder() const { return root; }
  std::filesystem::path screenshots() const { return root / "screenshots"; }
  std::filesystem::path record() const { return root / "record.jsonl"; }
  std::filesystem::path playedWav() const { return root / "played.wav"; }
  std::filesystem::path output() const { return root / "program.log"; }

  // Writes the CA and the scenario into the folder: the command line of the program running the scenario, with the
  // options after the folder options.
  std::vector<std::string> prepare(const std::string& program, const std::string& sessionCa,
                                   const std::string& scenario, const std::vector<std::string>& options);
  // Prepares the folder and starts the program.
  void start(const std::string& program, const std::string& sessionCa, const std::string& scenario,
             const std::vector<std::string>& options);
  // The screenshot files so far, in order.
  std::vector<std::filesystem::path> screenshotFiles() const;
  // The scenario's step lines the program printed since the last call, without the "[name] " they start with.
  std::vector<std::string> newStepLines();
  bool started() const { return wasStarted; }
  // False once the process ended (or was never started).
  bool running();
  // Ends the program with SIGTERM: its exit status, or -1 when it did not end in time or ended by a signal.
  int terminate(std::chrono::milliseconds bound);
  // Ends the process at once, as a crash would.
  void kill();
  // How the process ended, as read once it did: "status N" or "killed by signal N (name)"; "still running" or
  // "not started" before.
  std::string howItEnded() const;
  // It ended, and not because this program ended or killed it.
  bool endedOnItsOwn() const { return !ending.empty() && !askedToEnd && !wasKilled; }

 private:
  std::string instanceName;
  std::filesystem::path root;
  // Reads how the process ended, once it has.
  void reap(int waitStatus);

  pid_t pid = -1;
  int exitStatus = -1;
  bool wasStarted = false;
  bool askedToEnd = false;
  bool wasKilled = false;
  std::string ending;
  // How far the output was read, and a line not yet ended.
  std::uintmax_t outputRead = 0;
  std::string partialLine;
};
