/*
 * Converts a touch's window position into a view's own coordinates and gives responders their
 * default touch handling. Each handler passes the same touches and event to the next responder,
 * until an override keeps them or the chain ends.
 */
#include "Responder.h"

#include "View.h"

namespace ui {

Point Touch::locationIn(const View& target) const { return target.convertFromWindow(windowLocation); }

void Responder::touchesBegan(const Touches& touches, const Event& event) {
  if (auto* next = nextResponder()) next->touchesBegan(touches, event);
}

void Responder::touchesMoved(const Touches& touches, const Event& event) {
  if (auto* next = nextResponder()) next->touchesMoved(touches, event);
}

void Responder::touchesEnded(const Touches& touches, const Event& event) {
  if (auto* next = nextResponder()) next->touchesEnded(touches, event);
}

void Responder::touchesCancelled(const Touches& touches, const Event& event) {
  if (auto* next = nextResponder()) next->touchesCancelled(touches, event);
}

}  // namespace ui
