/*
 * Holds segment titles and one selected index, which is either in range or kNoSegment. A touch
 * that ends inside goes through selectSegment, which also sends value-changed; setting the index
 * from code does not.
 */
#include "SegmentedControl.h"

#include <cmath>

namespace ui {

void SegmentedControl::setSegments(std::vector<std::string> value) {
  requireMain("SegmentedControl::setSegments");
  titles = std::move(value);
  // The selection stays by index, even if its title changes, and is dropped when the new list is
  // too short for it.
  if (selected >= numberOfSegments()) selected = kNoSegment;
  setNeedsDisplay();
}

void SegmentedControl::setTitle(std::string title, int segment) {
  requireMain("SegmentedControl::setTitle");
  if (segment < 0 || segment >= numberOfSegments()) return;
  titles[static_cast<size_t>(segment)] = std::move(title);
  setNeedsDisplay();
}

std::string SegmentedControl::titleForSegment(int segment) const {
  if (segment < 0 || segment >= numberOfSegments()) return {};
  return titles[static_cast<size_t>(segment)];
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  requireMain("SegmentedControl::setSelectedSegmentIndex");
  selected = (index >= 0 && index < numberOfSegments()) ? index : kNoSegment;
  setNeedsDisplay();
}

void SegmentedControl::selectSegment(int index) {
  setSelectedSegmentIndex(index);
  sendActionsForControlEvents(control_event::kValueChanged);
}

void SegmentedControl::touchesEnded(const Touches& touches, const Event&) {
  setHighlighted(false);
  if (touches.empty() || numberOfSegments() == 0 || frame().width <= 0) return;
  const Point point = touches.front()->locationIn(*this);
  if (!pointInside(point)) return;
  // Segments share the width equally: with three across 300, a touch at 150 gives 1.5 and so
  // segment 1. Touching the selected segment again sends nothing.
  const int segment = static_cast<int>(std::floor(point.x / frame().width * numberOfSegments()));
  if (segment != selected) selectSegment(segment);
}

}  // namespace ui
