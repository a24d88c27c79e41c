#pragma once

#include "NotificationCenter.h"

namespace ui {

using Rect = platform::Rect;

struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;

  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;

  bool operator==(const EdgeInsets&) const = default;
};

// Half-open: a rectangle holds its left and top edges, not its right and bottom ones, so adjacent rectangles
// never both hold a point.
inline bool contains(const Rect& rect, Point point) {
  return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

inline bool containsRect(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

inline Point origin(const Rect& rect) { return {rect.x, rect.y}; }
inline Size size(const Rect& rect) { return {rect.width, rect.height}; }
inline Point center(const Rect& rect) { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }

}  // namespace ui
