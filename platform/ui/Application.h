#pragma once

#include <string>

namespace ui {

class Application;
class Window;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(Application&) { return true; }
  virtual void willResignActive(Application&) {}
  virtual void didBecomeActive(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual bool openUrl(Application&, const std::string& /*url*/) { return false; }
};

// The running application: it runs the main loop for its delegate until terminated, and keeps the idle timer
// switch and the active state.
class Application {
 public:
  enum class State { kActive, kInactive, kBackground };

  static Application& shared();

  // Launches the delegate (on the main loop's thread, which becomes the main thread) and runs the main loop until
  // terminate; answers 0.
  int run(ApplicationDelegate& delegate);
  // The delegate hears it, then the main loop stops after the task in progress.
  void terminate();

  State state() const { return current; }
  // The application loses the focus: the delegate hears it and the resign-active notification is posted.
  void resignActive();
  void becomeActive();

  bool isIdleTimerDisabled() const { return idleTimerDisabled; }
  void setIdleTimerDisabled(bool value) { idleTimerDisabled = value; }

  // Opening the application with a URL: the delegate's answer.
  bool openUrl(const std::string& url);

  Window* keyWindow() const;
  ApplicationDelegate* delegate() const { return appDelegate; }

 private:
  ApplicationDelegate* appDelegate = nullptr;
  State current = State::kActive;
  bool idleTimerDisabled = false;
};

}  // namespace ui
