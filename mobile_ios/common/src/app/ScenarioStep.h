#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A scenario file that cannot be run: its text names the step (from 1) and the field at fault.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One step of a scenario file. The file is a JSON array of objects, each naming its action in "do":
//   {"do": "tap", "outlet": "vCallButton"}
//   {"do": "type", "outlet": "vLogin", "text": "user\n"}            ("\n" is the return key)
//   {"do": "segment", "outlet": "vMode", "index": 1}
//   {"do": "row", "outlet": "vTable", "text": "peer"}               (taps the row whose title is the text)
//   {"do": "alert", "key": "OK"}                                    (the action titled with the key's translation)
//   {"do": "screenshot", "file": "called.png"}                      (in the screenshot folder, once the screen
//                                                                    has drawn its last change)
//   {"do": "wait_screen", "screen": "ViewController"}               (the top controller's class, no alert over it)
//   {"do": "wait_text", "outlet": "vMessageLabel", "text": "Ready"} (shown within the outlet's text)
//   {"do": "wait_button", "outlet": "vCallButton", "state": "enabled"}  (or ringing: an incoming call shows)
//   {"do": "wait_frames", "count": 50}                              (frames shown since the step began)
//   {"do": "wait_alert", "key": "LOGIN_ERROR"}                      (an alert, dialog or sheet shows the key's
//                                                                    translation as its message)
// A wait or a screenshot may give "timeout_ms" (default 10000).
struct ScenarioStep {
  enum class Action {
    kTap,
    kType,
    kSegment,
    kRow,
    kAlert,
    kScreenshot,
    kWaitScreen,
    kWaitText,
    kWaitButton,
    kWaitFrames,
    kWaitAlert
  };
  // Ringing: the main screen's call button shows an incoming call.
  enum class ButtonState { kHidden, kShown, kEnabled, kDisabled, kSelected, kUnselected, kRinging };

  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  Action action = Action::kTap;
  // The outlet of the top controller the step acts on or watches.
  std::string outlet;
  // The text typed, looked for in a row or in an outlet; the screen's class name; the translation key; the file.
  std::string text;
  // The segment chosen.
  int index = 0;
  // The frames waited for.
  int count = 0;
  ButtonState state = ButtonState::kShown;
  std::chrono::milliseconds timeout = kDefaultTimeout;

  bool isWait() const;
  // One line for the run's output, e.g. "wait_text vMessageLabel \"Ready\"".
  std::string describe() const;

  bool operator==(const ScenarioStep&) const = default;

  // The whole file checked before anything runs; throws ScenarioError at the first fault.
  static std::vector<ScenarioStep> parseAll(std::string_view json);
};
