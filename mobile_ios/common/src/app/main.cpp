#include "AppDelegate.h"
#include "AppOptions.h"
#include "Application.h"
#include "CameraViewController.h"
#include "CrashHandler.h"
#include "DeviceInfo.h"
#include "MainScreen.h"
#include "Paths.h"
#include "Reachability.h"
#include "ScenarioRun.h"
#include "ScreenshotRecorder.h"
#include "TerminationSignals.h"
#include "WebClient.h"
#include "ZenLog.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// How long the conference client may take to log out and shut down once the main loop has stopped.
constexpr std::chrono::seconds kQuitTimeout{10};

std::unique_ptr<platform::Reachability> makeReachability(const AppOptions& options) {
  if (options.network) return std::make_unique<platform::Reachability>(*options.network);
  return std::make_unique<platform::Reachability>();
}

}  // namespace

int main(int argc, char** argv) {
  CrashHandler::ignoreBrokenPipes();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  platform::readPathOptions(arguments);
  AppOptions options;
  try {
    options = AppOptions::parse(arguments);
  } catch (const AppOptionsError& error) {
    std::fprintf(stderr, "%s\n%s", error.what(), AppOptions::usage().c_str());
    return 2;
  }
  // Before any other thread starts.
  TerminationSignals terminationSignals;
  options.apply();
  std::optional<ScenarioRun> scenario;
  try {
    scenario.emplace(options);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }

  AppDelegate delegate([&] {
    WebClient& webClient = WebClient::getInstance();
    return std::make_shared<ViewController>(webClient, makeReachability(options), platform::DeviceInfo::current(),
                                            cameraViewControllerFactory(webClient));
  });
  // A scenario takes its own shots, the same in every run, instead of one at each change.
  std::optional<ScreenshotRecorder> screenshots;
  if (options.screenshots && !options.scenario) screenshots.emplace(*options.screenshots);

  scenario->startAfterLaunch(delegate);
  const int result = ui::Application::shared().run(delegate) != 0 || scenario->failed() ? 1 : 0;
  screenshots.reset();
  if (!AppDelegate::waitForQuit(kQuitTimeout)) {
    ZENLOG(ZEN_LOG_ERROR, "The conference client did not quit within %lld s",
           static_cast<long long>(kQuitTimeout.count()));
    // Tearing down would wait for the stuck request.
    std::_Exit(1);
  }
  return result;
}
