#pragma once

#include "View.h"
#include "ViewController.h"

#include <chrono>
#include <memory>
#include <optional>

namespace ui {

// The one window of the application: it shows its root controller and what that presents, dispatches touches,
// holds the single first responder and simulates the keyboard. While a text-editing view is first responder the
// keyboard is up: the keyboard-did-show notification follows on a later loop turn, the keyboard-will-hide one
// comes at once, each with the keyboard's end frame.
class Window : public View {
 public:
  static constexpr double kKeyboardHeight = 216;
  // Touches that begin this soon after the last one ended, this close to it, count as one more tap.
  static constexpr std::chrono::milliseconds kMultipleTapInterval{350};
  static constexpr double kMultipleTapDistance = 20;

  // The screen's bounds: landscape, a phone's or a tablet's by the device's idiom.
  static Rect screenBounds();

  explicit Window(const Rect& frame);
  ~Window() override;

  Window* window() const override { return const_cast<Window*>(this); }

  void setRootViewController(std::shared_ptr<ViewController> controller);
  ViewController* rootViewController() const { return root.get(); }
  // The root controller, or the last one of its presentation chain.
  ViewController* topViewController() const;
  // Shows the root controller's view (it loads and appears) and makes this the key window.
  void makeKeyAndVisible();
  static Window* keyWindow();
  bool isVisible() const { return visible; }

  View* firstResponder() const { return responder.lock().get(); }
  // Moves the first responder; the keyboard follows.
  void setFirstResponder(View* view);
  bool isKeyboardShown() const { return keyboardUp; }
  Rect keyboardFrame() const;

  // Lays out marked views on the next loop turn.
  void scheduleLayout();

  // One finger, in window coordinates: it begins in the deepest visible view that takes touches, then goes up
  // the responder chain; tap recognisers of the view and its superviews see it end.
  void touchBegan(Point point);
  void touchMoved(Point point);
  void touchEnded(Point point);

 private:
  void deliver(Touch::Phase phase, Point point);

  std::shared_ptr<ViewController> root;
  bool visible = false;
  std::weak_ptr<View> responder;
  bool keyboardUp = false;
  uint64_t keyboardShows = 0;
  bool layoutScheduled = false;

  std::optional<Touch> activeTouch;
  std::weak_ptr<View> touchedView;
  std::optional<Touch> lastEndedTouch;
};

}  // namespace ui
