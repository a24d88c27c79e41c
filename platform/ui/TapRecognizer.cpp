/*
 * Accepts an ended touch as a tap when its count matches exactly and it lies inside the attached
 * view.
 */
#include "TapRecognizer.h"

#include "View.h"

namespace ui {

bool TapRecognizer::touchEnded(const Touch& touch) {
  if (!enabled || !attached || touch.tapCount != taps) return false;
  lastLocation = touch.locationIn(*attached);
  if (!attached->pointInside(lastLocation)) return false;
  if (action) action(*this);
  return true;
}

}  // namespace ui
