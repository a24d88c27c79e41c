/*
 * Hosts the root controller's view and turns raw touch points into touch callbacks, tap counts and
 * recogniser calls. A touch is hit-tested once, when it begins; its moves and its end go to that
 * same view through one delivery routine. First responder changes drive a simulated keyboard, and
 * layout requests are gathered into one pass. Work put off to the main loop holds the window
 * weakly, so it does nothing once the window is gone.
 */
#include "Window.h"

#include "DeviceInfo.h"
#include "MainLoop.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "TapRecognizer.h"

#include <cmath>

namespace ui {
namespace {

Window* currentKeyWindow = nullptr;

}  // namespace

Rect Window::screenBounds() {
  if (platform::DeviceInfo::current().idiom() == platform::DeviceIdiom::kTablet) return {0, 0, 1024, 768};
  return {0, 0, 568, 320};
}

Window::Window(const Rect& frame) : View(frame) {}

Window::~Window() {
  // Keeps keyWindow from returning a destroyed window.
  if (currentKeyWindow == this) currentKeyWindow = nullptr;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  requireMain("Window::setRootViewController");
  if (root && root->isViewLoaded()) root->view().removeFromSuperview();
  root = std::move(controller);
  // Before the window is visible the controller is only stored; makeKeyAndVisible then loads and
  // shows its view.
  if (visible && root) {
    auto view = root->viewHandle();
    view->setFrame(bounds());
    // Index 0 puts the root view behind the window's other subviews, such as the views of
    // presented controllers.
    insertSubview(view, 0);
    root->viewWillAppear(false);
    root->viewDidAppear(false);
  }
}

ViewController* Window::topViewController() const {
  ViewController* top = root.get();
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

void Window::makeKeyAndVisible() {
  requireMain("Window::makeKeyAndVisible");
  currentKeyWindow = this;
  // A repeated call only makes the window key again; the root's appearance callbacks do not run
  // twice.
  if (visible) return;
  visible = true;
  if (root) {
    auto view = root->viewHandle();
    view->setFrame(bounds());
    insertSubview(view, 0);
    root->viewWillAppear(false);
    root->viewDidAppear(false);
  }
}

Window* Window::keyWindow() { return currentKeyWindow; }

// Sits at the bottom edge: a 568 by 320 window gives {0, 104, 568, 216}.
Rect Window::keyboardFrame() const { return {0, frame().height - kKeyboardHeight, frame().width, kKeyboardHeight}; }

void Window::setFirstResponder(View* view) {
  requireMain("Window::setFirstResponder");
  if (view == firstResponder()) return;
  if (view) {
    responder = view->shared_from_this();
  } else {
    responder.reset();
  }
  // Moving between two views that both want the keyboard enters neither branch below, so it stays
  // up and nothing is posted.
  const bool wanted = view && view->wantsKeyboard();
  auto& center = platform::NotificationCenter::defaultCenter();
  if (wanted && !keyboardUp) {
    keyboardUp = true;
    // Numbers this showing. If the keyboard goes up, down and up again before the loop turns, the
    // first task holds 1 while the counter is 2 and stays silent, so one did-show is posted
    // instead of two.
    const uint64_t show = ++keyboardShows;
    const Rect end = keyboardFrame();
    std::weak_ptr<View> self = shared_from_this();
    // The keyboard is shown once its animation ends.
    platform::mainLoop().post([self, show, end] {
      auto window = std::static_pointer_cast<Window>(self.lock());
      if (!window || !window->keyboardUp || window->keyboardShows != show) return;
      platform::NotificationCenter::defaultCenter().post(platform::notifications::kKeyboardDidShow, nullptr,
                                                         {{platform::notifications::kKeyboardFrameEnd, end}});
    });
  } else if (!wanted && keyboardUp) {
    keyboardUp = false;
    // The end frame lies just below the window, at y 320 for a height of 320.
    const Rect end{0, frame().height, frame().width, kKeyboardHeight};
    center.post(platform::notifications::kKeyboardWillHide, nullptr,
                {{platform::notifications::kKeyboardFrameEnd, end}});
  }
}

void Window::scheduleLayout() {
  if (layoutScheduled) return;
  layoutScheduled = true;
  std::weak_ptr<View> self = shared_from_this();
  platform::mainLoop().post([self] {
    auto window = std::static_pointer_cast<Window>(self.lock());
    if (!window) return;
    // Cleared before the layout, so that a request made during it posts another pass instead of
    // being dropped.
    window->layoutScheduled = false;
    window->layoutIfNeeded();
  });
}

void Window::touchBegan(Point point) {
  requireMain("Window::touchBegan");
  const auto now = platform::monotonicClock().now();
  int taps = 1;
  // Both limits are inclusive and measured from where and when the last touch ended. After an end
  // at (100, 100), a touch 300 ms later at (112, 116) is exactly 20 away and counts as the next
  // tap; after 351 ms the count restarts at 1.
  if (lastEndedTouch && now - lastEndedTouch->timestamp <= kMultipleTapInterval &&
      std::hypot(point.x - lastEndedTouch->windowLocation.x, point.y - lastEndedTouch->windowLocation.y) <=
          kMultipleTapDistance) {
    taps = lastEndedTouch->tapCount + 1;
  }
  View* hit = hitTest(point);
  if (!hit) {
    // With no view hit, the moves and the end that follow find no active touch and are ignored.
    activeTouch.reset();
    touchedView.reset();
    return;
  }
  activeTouch = Touch{point, Touch::Phase::kBegan, taps, now, hit};
  // Held weakly: if the view is destroyed during the touch, later phases are dropped rather than
  // sent to another view.
  touchedView = hit->shared_from_this();
  hit->touchesBegan({&*activeTouch}, Event{{&*activeTouch}});
}

void Window::touchMoved(Point point) {
  requireMain("Window::touchMoved");
  deliver(Touch::Phase::kMoved, point);
}

void Window::touchEnded(Point point) {
  requireMain("Window::touchEnded");
  deliver(Touch::Phase::kEnded, point);
}

void Window::deliver(Touch::Phase phase, Point point) {
  if (!activeTouch) return;
  auto view = touchedView.lock();
  activeTouch->phase = phase;
  activeTouch->windowLocation = point;
  activeTouch->timestamp = platform::monotonicClock().now();
  if (!view) {
    if (phase == Touch::Phase::kEnded) activeTouch.reset();
    return;
  }
  // Handlers get a local copy, which stays valid even if one of them starts a new touch. Its
  // address must not be kept after the call.
  const Touch touch = *activeTouch;
  const Event event{{&touch}};
  if (phase == Touch::Phase::kMoved) {
    view->touchesMoved({&touch}, event);
    return;
  }
  lastEndedTouch = touch;
  activeTouch.reset();
  // A recogniser's action may change the views: the recognisers are gathered first.
  std::vector<std::shared_ptr<TapRecognizer>> recognizers;
  for (View* holder = view.get(); holder; holder = holder->superview()) {
    recognizers.insert(recognizers.end(), holder->gestureRecognizers().begin(), holder->gestureRecognizers().end());
  }
  bool cancelled = false;
  // Each gathered recogniser sees the end, even after one has asked for cancellation; the view
  // then gets either a cancelled or an ended call, not both.
  for (const auto& recognizer : recognizers) {
    if (recognizer->touchEnded(touch) && recognizer->cancelsTouchesInView()) cancelled = true;
  }
  if (cancelled) {
    view->touchesCancelled({&touch}, event);
  } else {
    view->touchesEnded({&touch}, event);
  }
}

}  // namespace ui
