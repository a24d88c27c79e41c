/*
 * Ties a scripted or recorded run to the application's life. The steps are read first and given to
 * the constructor, which puts the recording client in place; startAfterLaunch then polls on the
 * main loop until the window exists, attaches the record to the services and starts the runner.
 * The destructor undoes these links.
 */
#include "ScenarioRun.h"

#include "AppDelegate.h"
#include "AppOptions.h"
#include "Application.h"
#include "IVisioClient.h"
#include "MainScreen.h"
#include "WebClient.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace {

// The file's text; the caller names the file in the error.
std::string readScenario(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // Inserting an empty buffer sets the stream's fail bit, so an empty file ends here too.
  if (!in || !(text << in.rdbuf())) {
    throw ScenarioError(std::string("cannot be read") + (errno ? std::string(": ") + std::strerror(errno) : ""));
  }
  return text.str();
}

}  // namespace

std::vector<ScenarioStep> ScenarioRun::readSteps(const AppOptions& options) {
  if (!options.scenario) return {};
  try {
    return ScenarioStep::parseAll(readScenario(*options.scenario));
  } catch (const ScenarioError& error) {
    throw ScenarioError(options.scenario->string() + ": " + error.what());
  }
}

ScenarioRun::ScenarioRun(const AppOptions& options, std::vector<ScenarioStep> steps) : steps(std::move(steps)) {
  settings.name = options.runName;
  settings.screenshotFolder = options.screenshots;
  if (options.record) {
    record.emplace(*options.record);
    // The current client is wrapped before the wrapper takes its place; the other way round it
    // would wrap itself.
    recordingClient.emplace(visioClient(), *record);
    setVisioClient(&*recordingClient);
    settings.shownFrames = [this] { return record->shownFrames(); };
  }
}

ScenarioRun::~ScenarioRun() {
  // The timer and the runner go first, as their callbacks use this object and its record.
  platform::mainLoop().cancelTimer(launchCheck);
  runner.reset();
  if (recordingClient) setVisioClient(nullptr);
  // The web-service client lives on; the main screen's bridge is gone with the delegate by now.
  if (record) WebClient::getInstance().setUploadObserver(nullptr);
}

void ScenarioRun::startAfterLaunch(const AppDelegate& delegate) {
  if (steps.empty() && !record) return;
  // Runs from the main loop, not within this call. The delegate is held by reference and must
  // outlive the wait.
  launchCheck = platform::mainLoop().startTimer(platform::MainLoop::Duration::zero(),
                                                [this, &delegate] { startWhenLaunched(delegate); });
}

void ScenarioRun::startWhenLaunched(const AppDelegate& delegate) {
  if (!delegate.window()) {
    launchCheck = platform::mainLoop().startTimer(ScenarioRunner::kPollPeriod,
                                                  [this, &delegate] { startWhenLaunched(delegate); });
    return;
  }
  if (record) recordServices(delegate);
  if (steps.empty()) return;
  // The steps are moved out, so a run can start only once.
  runner = std::make_unique<ScenarioRunner>(*delegate.window(), std::move(steps), settings, std::cout,
                                            [this](bool succeeded) {
                                              if (succeeded) return;
                                              // Set before terminate, so the failure is already
                                              // known while the application shuts down.
                                              runFailed = true;
                                              ui::Application::shared().terminate();
                                            });
  runner->start();
}

void ScenarioRun::recordServices(const AppDelegate& delegate) {
  WebClient::getInstance().setUploadObserver(&*record);
  // The main screen makes its bridge when its view loads, which launching did.
  const auto* mainScreen = dynamic_cast<const ViewController*>(delegate.viewController());
  // Another kind of controller, or a screen without a bridge, leaves received photos unrecorded.
  if (mainScreen && mainScreen->wrapper()) mainScreen->wrapper()->setReceivedPhotoObserver(&*record);
}
