#pragma once

#include "Responder.h"
#include "UiObject.h"

#include <functional>

namespace ui {

class View;

// Recognises taps of a given count on its view and its subviews, and calls its action for each.
class TapRecognizer : public UiObject {
 public:
  using Action = std::function<void(TapRecognizer&)>;

  int numberOfTapsRequired() const { return taps; }
  void setNumberOfTapsRequired(int value) { taps = value; }
  bool isEnabled() const { return enabled; }
  void setEnabled(bool value) { enabled = value; }
  // When set, a recognised tap reaches its view as cancelled instead of ended.
  bool cancelsTouchesInView() const { return cancels; }
  void setCancelsTouchesInView(bool value) { cancels = value; }
  void setAction(Action value) { action = std::move(value); }

  View* view() const { return attached; }
  // Where the recognised touch was, in the view's coordinates.
  Point location() const { return lastLocation; }

  // Called by the window when a touch ends over the view; true when the tap was recognised.
  bool touchEnded(const Touch& touch);

 private:
  friend class View;
  void attach(View* view) { attached = view; }

  int taps = 1;
  bool enabled = true;
  bool cancels = true;
  Action action;
  View* attached = nullptr;
  Point lastLocation;
};

}  // namespace ui
