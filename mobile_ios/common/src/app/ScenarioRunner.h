#pragma once

#include "MainLoop.h"
#include "RgbImage.h"
#include "ScenarioStep.h"
#include "UiDriver.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ui {
class Window;
}

// Runs a scenario's steps one after the other on the main loop, as a user would through the window, each in a
// turn of its own so that the work a step posts runs before the next. A wait looks again every poll period
// until its condition holds or its time-out passes. Each step ends with one line on the output:
//   [user] wait_screen ViewController ... ok 812 ms
//   [user] tap vCallButton ... failed: no outlet "vCallButton" on LicenseViewController
// A screenshot is written once the screen has drawn its last change: two looks one poll apart show the same
// screen (the live pictures of its layers aside), so that what a step set off has been laid out and drawn.
// The first failure ends the run.
class ScenarioRunner {
 public:
  static constexpr std::chrono::milliseconds kPollPeriod{20};
  // What a step's line shows of the text typed into a secure field.
  static constexpr const char* kHiddenText = "********";

  struct Settings {
    // Prefixes every line.
    std::string name;
    // Where screenshot steps write; none refuses them.
    std::optional<std::filesystem::path> screenshotFolder;
    // The frames shown so far; none refuses frame waits.
    std::function<size_t()> shownFrames;
  };
  using Finished = std::function<void(bool succeeded)>;

  // The window and the output must outlive the runner.
  ScenarioRunner(ui::Window& window, std::vector<ScenarioStep> steps, Settings settings, std::ostream& out,
                 Finished finished);
  ~ScenarioRunner();
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;

  // Posts the first step.
  void start();

 private:
  using Duration = platform::MainLoop::Duration;

  void runStep();
  // An action's failure, or none when it was done.
  std::optional<std::string> act(const ScenarioStep& step);
  // Whether the wait's condition holds; when not, what was seen instead.
  bool holds(const ScenarioStep& step, std::string& seen) const;
  void poll();
  // Whether the screen looks as it did at the last poll; looks again for the next.
  bool settled();
  std::optional<std::string> writeScreenshot(const ScenarioStep& step);
  void endStep(const std::optional<std::string>& failure);
  // The step's line, with what was typed into a secure field (a password) hidden: the output is a terminal's.
  std::string shownLine(const ScenarioStep& step) const;
  std::string topName() const;

  ui::UiDriver driver;
  const std::vector<ScenarioStep> steps;
  const Settings settings;
  std::ostream& out;
  Finished finished;

  size_t current = 0;
  Duration stepStart{};
  size_t framesAtStepStart = 0;
  platform::MainLoop::TimerId timer = 0;
  std::optional<platform::RgbImage> lastLook;
};
