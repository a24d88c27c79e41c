#include "AppDelegate.h"
#include "AppOptions.h"
#include "Application.h"
#include "CameraViewController.h"
#include "CrashHandler.h"
#include "DataDirectory.h"
#include "DeviceInfo.h"
#include "FileOps.h"
#include "Helpers.h"
#include "MadeFolders.h"
#include "MainLoop.h"
#include "MainScreen.h"
#include "Paths.h"
#include "Reachability.h"
#include "ScenarioRun.h"
#include "ScreenshotRecorder.h"
#include "TerminationSignals.h"
#include "WebClient.h"
#include "ZenLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// How long the conference client may take to log out and shut down once the main loop has stopped.
constexpr std::chrono::seconds kQuitTimeout{10};

std::unique_ptr<platform::Reachability> makeReachability(const AppOptions& options) {
  if (options.network) return std::make_unique<platform::Reachability>(*options.network);
  return std::make_unique<platform::Reachability>();
}

// Why the program cannot keep its files in the folder (made when missing), or none when it can: a run that
// cannot write its data, its settings or its screenshots would lose them without a word.
std::optional<std::string> unusableFolder(const fs::path& folder, MadeFolders& made) {
  platform::fileops::FileError error;
  if (!made.make(folder, error)) return "cannot be made: " + error.reason;
  std::string probe = (folder / ".write-check-XXXXXX").string();
  const int descriptor = ::mkstemp(probe.data());
  if (descriptor < 0) return std::string("cannot be written in: ") + std::strerror(errno);
  ::close(descriptor);
  ::unlink(probe.c_str());
  return std::nullopt;
}

// The folders of the data, the configuration and the screenshots, refused with the folder and the reason; false
// when one is.
bool foldersUsable(const AppOptions& options, MadeFolders& made) {
  const fs::path data = platform::applicationSupportDirectory().empty() ? fs::path() : fs::path(getMobileFolder());
  std::vector<std::pair<const char*, fs::path>> folders = {{"data", data},
                                                           {"configuration", platform::configurationDirectory()}};
  if (options.screenshots) folders.emplace_back("screenshots", *options.screenshots);
  for (const auto& [what, folder] : folders) {
    if (folder.empty()) {
      std::fprintf(stderr, "sanavista: no %s folder: give its option or set HOME\n", what);
      return false;
    }
    if (const std::optional<std::string> why = unusableFolder(folder, made)) {
      std::fprintf(stderr, "sanavista: the %s folder %s %s\n", what, folder.c_str(), why->c_str());
      return false;
    }
  }
  return true;
}

// The session server's CA, which the data folder receives from the resources at start; said on the terminal when
// neither holds it, as no session server can be reached then.
void noteMissingRootCertificate() {
  const fs::path expected = fs::path(getMobileFolder()) / "RootCertificate.crt";
  if (platform::fileops::exists(expected) || platform::pathForResource("RootCertificate", "crt")) return;
  std::fprintf(stderr,
               "sanavista: no root certificate: the session server's CA is expected as %s, or as RootCertificate.crt "
               "in the resources (%s); without it no session server can be reached\n",
               expected.c_str(), platform::resourcesDirectory().c_str());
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
    std::fprintf(stderr, "sanavista: %s\nsanavista --help lists the options\n", error.what());
    return 2;
  }
  if (options.helpAsked) {
    std::fputs(AppOptions::usage().c_str(), stdout);
    return 0;
  }
  // The user's own mistakes are said first, before anything is made or noted.
  std::vector<ScenarioStep> steps;
  try {
    steps = ScenarioRun::readSteps(options);
  } catch (const ScenarioError& error) {
    std::fprintf(stderr, "sanavista: %s\n", error.what());
    return 2;
  }
  MadeFolders made;
  if (!foldersUsable(options, made)) return 2;
  // Before any other thread starts.
  TerminationSignals terminationSignals;
  options.apply();
  std::optional<ScenarioRun> scenario;
  try {
    scenario.emplace(options, std::move(steps));
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "sanavista: %s\n", error.what());
    return 2;
  }
  made.keep();
  noteMissingRootCertificate();
  // The logger makes each folder it is named. Named the logs folder first, where it writes, it keeps it when the
  // main screen names the product: without a folder the product's name would name one in the data folder, unused.
  ZenLog::setDirectory(getLogsFolder());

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
  // A task the loop did not reach (a screen's dismissal at the moment of the signal) may hold the last reference
  // to a screen: it goes now, with the application, not with the loop among the process's statics.
  platform::mainLoop().dropPending();
  return result;
}
