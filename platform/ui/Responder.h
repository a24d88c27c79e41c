#pragma once

#include "Geometry.h"

#include <chrono>
#include <vector>

namespace ui {

class View;

// One finger on the screen, in window coordinates.
struct Touch {
  enum class Phase { kBegan, kMoved, kEnded, kCancelled };

  Point windowLocation;
  Phase phase = Phase::kBegan;
  // 1 for a single tap, 2 for the second touch of a double tap, and so on.
  int tapCount = 1;
  std::chrono::nanoseconds timestamp{};
  // The view the touch began in.
  View* view = nullptr;

  // The location in the view's own coordinates.
  Point locationIn(const View& target) const;
};

struct Event {
  std::vector<const Touch*> touches;
};

using Touches = std::vector<const Touch*>;

// An object in the chain that touches travel along: from the view they began in up to its controller, its
// superview and so on. A responder that does not handle a touch passes it on.
class Responder {
 public:
  virtual ~Responder() = default;

  virtual Responder* nextResponder() const = 0;

  virtual void touchesBegan(const Touches& touches, const Event& event);
  virtual void touchesMoved(const Touches& touches, const Event& event);
  virtual void touchesEnded(const Touches& touches, const Event& event);
  virtual void touchesCancelled(const Touches& touches, const Event& event);
};

}  // namespace ui
