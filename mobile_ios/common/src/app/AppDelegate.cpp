#include "AppDelegate.h"

#include "CrashHandler.h"
#include "DeviceInfo.h"
#include "IVisioClient.h"
#include "MainLoop.h"
#include "ViewController.h"
#include "VisioActionsThread.h"
#include "Window.h"
#include "ZenLog.h"

#include <thread>

namespace {

constexpr std::chrono::milliseconds kQuitPollPeriod{10};

}  // namespace

AppDelegate::AppDelegate(MainScreenFactory makeMainScreen) : makeMainScreen(std::move(makeMainScreen)) {}

AppDelegate::~AppDelegate() {
  mainScreen.reset();
  mainWindow.reset();
}

bool AppDelegate::didFinishLaunching(ui::Application& application) {
  mainWindow = std::make_shared<ui::Window>(ui::Window::screenBounds());
  mainScreen = makeMainScreen();
  mainWindow->setRootViewController(mainScreen);
  mainWindow->makeKeyAndVisible();
  application.setIdleTimerDisabled(true);
  // After launching has finished: a crash while launching is not handled here.
  platform::mainLoop().post(installUncaughtExceptionHandler);
  return true;
}

void AppDelegate::installUncaughtExceptionHandler() { CrashHandler::install(); }

bool AppDelegate::openUrl(ui::Application&, const std::string& url) {
  ZENLOG(ZEN_LOG_INFO, "%s", url.c_str());
  return true;
}

void AppDelegate::willTerminate(ui::Application&) {
  VisioActionsThread* actions = VisioActionsThread::getInstance();
  if (!actions) return;
  // A request waiting on the session server would hold the quit up to its reply time-out: the session is cut off
  // first, so that it fails at once. The disconnection then only ends the call's media and the session's state
  // here: the server learns of the end from the closed connection.
  visioClient().interruptSession();
  actions->postDisconnect(true);
  actions->postQuit();
}

bool AppDelegate::waitForQuit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    VisioActionsThread* actions = VisioActionsThread::getInstance();
    // Not whether the thread runs: it may not have begun the quit yet, or run on for a request posted after it.
    if (!actions || actions->hasQuit()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kQuitPollPeriod);
  }
}

bool AppDelegate::isMultitaskingOS() { return platform::DeviceInfo::multitaskingSupported(); }

bool AppDelegate::isForeground() {
  return !isMultitaskingOS() || ui::Application::shared().state() == ui::Application::State::kActive;
}
