#pragma once

#include "Application.h"

#include <chrono>
#include <functional>
#include <memory>

namespace ui {
class ViewController;
class Window;
}  // namespace ui

// The application's delegate: at launch it makes the one window with the main screen as its root, keeps the device
// awake and installs the crash handlers one loop turn later; it logs the addresses the application is opened
// with, and at termination asks the actions thread to disconnect and then to quit.
class AppDelegate : public ui::ApplicationDelegate {
 public:
  using MainScreenFactory = std::function<std::shared_ptr<ui::ViewController>()>;

  // The factory makes the main screen when the application has launched.
  explicit AppDelegate(MainScreenFactory makeMainScreen);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  bool didFinishLaunching(ui::Application& application) override;
  bool openUrl(ui::Application& application, const std::string& url) override;
  // Cuts the conference client's session off, then posts request 4 (disconnect, forced) and request 1 (quit);
  // waits for neither.
  void willTerminate(ui::Application& application) override;

  // Until quit has run on the actions thread (true), or the time-out has passed (false). True when there is no
  // actions thread.
  static bool waitForQuit(std::chrono::milliseconds timeout);

  static bool isMultitaskingOS();
  static bool isForeground();

  ui::Window* window() const { return mainWindow.get(); }
  ui::ViewController* viewController() const { return mainScreen.get(); }

 private:
  static void installUncaughtExceptionHandler();

  MainScreenFactory makeMainScreen;
  std::shared_ptr<ui::Window> mainWindow;
  std::shared_ptr<ui::ViewController> mainScreen;
};
