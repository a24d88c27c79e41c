#pragma once

#include "RecordingVisioClient.h"
#include "RunRecord.h"
#include "ScenarioRunner.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppDelegate;
struct AppOptions;

// The program's scenario run: the steps read and checked whole from --scenario, the records of --record taken
// through the conference client while it lives and, once the delegate has made the window, from the uploads and
// the received photos; the runner started then.
// A failed step terminates the application.
class ScenarioRun {
 public:
  // The steps of --scenario (none without it), read and checked whole before anything else is made; throws
  // ScenarioError, naming the file, for a file that cannot be read or is not a valid scenario.
  static std::vector<ScenarioStep> readSteps(const AppOptions& options);

  // Runs the steps read; throws std::runtime_error for a record file that cannot be made.
  ScenarioRun(const AppOptions& options, std::vector<ScenarioStep> steps);
  ~ScenarioRun();
  ScenarioRun(const ScenarioRun&) = delete;
  ScenarioRun& operator=(const ScenarioRun&) = delete;

  void startAfterLaunch(const AppDelegate& delegate);
  bool failed() const { return runFailed; }

 private:
  void startWhenLaunched(const AppDelegate& delegate);
  // Has the web-service client and the main screen's bridge report uploads and received photos to the record.
  void recordServices(const AppDelegate& delegate);

  std::vector<ScenarioStep> steps;
  ScenarioRunner::Settings settings;
  std::optional<RunRecord> record;
  std::optional<RecordingVisioClient> recordingClient;
  std::unique_ptr<ScenarioRunner> runner;
  platform::MainLoop::TimerId launchCheck = 0;
  bool runFailed = false;
};
