/*
 * Runs the main loop on behalf of a delegate and passes launch, activity, URL and termination
 * events to it. The delegate is borrowed and set only while run is in progress, so the other calls
 * check the pointer first. The state changes before the delegate is told, so a delegate that reads
 * it sees the new value.
 */
#include "Application.h"

#include "MainLoop.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "Window.h"

namespace ui {

Application& Application::shared() {
  static Application application;
  return application;
}

int Application::run(ApplicationDelegate& delegate) {
  appDelegate = &delegate;
  current = State::kActive;
  idleTimerDisabled = false;
  auto& loop = platform::mainLoop();
  // Posted, not called, so the delegate launches as a task of the loop.
  loop.post([this] {
    if (appDelegate) appDelegate->didFinishLaunching(*this);
  });
  loop.run();
  appDelegate = nullptr;
  return 0;
}

void Application::terminate() {
  requireMainThread("Application::terminate");
  if (appDelegate) appDelegate->willTerminate(*this);
  platform::mainLoop().stop();
}

void Application::resignActive() {
  requireMainThread("Application::resignActive");
  if (current != State::kActive) return;
  current = State::kInactive;
  if (appDelegate) appDelegate->willResignActive(*this);
  platform::NotificationCenter::defaultCenter().post(platform::notifications::kApplicationWillResignActive, this);
}

void Application::becomeActive() {
  requireMainThread("Application::becomeActive");
  if (current == State::kActive) return;
  current = State::kActive;
  if (appDelegate) appDelegate->didBecomeActive(*this);
}

bool Application::openUrl(const std::string& url) {
  requireMainThread("Application::openUrl");
  return appDelegate && appDelegate->openUrl(*this, url);
}

Window* Application::keyWindow() const { return Window::keyWindow(); }

}  // namespace ui
