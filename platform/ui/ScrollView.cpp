/*
 * Keeps the content size, offset, insets and zoom scale of a scrolling view. Scrolling to a
 * rectangle and zooming both clamp an offset to the content and hand it to setContentOffset, which
 * stores it and tells the delegate. Zooming also resizes the view the delegate names and takes the
 * content size from it.
 */
#include "ScrollView.h"

#include "PlatformLog.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

bool acceptableScale(double value, const char* what) {
  if (std::isfinite(value) && value > 0) return true;
  platform::writeLog(std::string("ScrollView: refused ") + what + " " + std::to_string(value) +
                     ": a zoom scale must be finite and positive");
  return false;
}

}  // namespace

void ScrollView::setContentSize(Size value) {
  requireMain("ScrollView::setContentSize");
  content = value;
}

// Stores the offset as given, without clamping. An equal offset returns early, so the delegate
// hears only of real moves, and it reads the new offset when called.
void ScrollView::setContentOffset(Point value, bool) {
  requireMain("ScrollView::setContentOffset");
  if (value == offset) return;
  offset = value;
  if (delegate) delegate->scrollViewDidScroll(*this);
}

void ScrollView::setContentInset(EdgeInsets value) {
  requireMain("ScrollView::setContentInset");
  inset = value;
}

Rect ScrollView::visibleRect() const {
  return {offset.x + inset.left, offset.y + inset.top, frame().width - inset.left - inset.right,
          frame().height - inset.top - inset.bottom};
}

Point ScrollView::clampedOffset(Point wanted) const {
  const double minX = -inset.left;
  const double minY = -inset.top;
  // Content smaller than the frame would put the maximum below the minimum, which std::clamp does
  // not allow, so the maximum is raised to it. With content 1000 wide, a frame of 300 and insets
  // of 10 left and 20 right, x runs from -10 to 720.
  const double maxX = std::max(minX, content.width + inset.right - frame().width);
  const double maxY = std::max(minY, content.height + inset.bottom - frame().height);
  return {std::clamp(wanted.x, minX, maxX), std::clamp(wanted.y, minY, maxY)};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
  requireMain("ScrollView::scrollRectToVisible");
  const Rect visible = visibleRect();
  Point wanted = offset;
  // Works on one axis at a time. With 100 to 400 visible at offset 90, a span from 500 to 550 ends
  // 150 too far, so the offset becomes 240.
  auto axis = [](double start, double length, double visibleStart, double visibleLength, double current) {
    if (length >= visibleLength || start < visibleStart) return current + (start - visibleStart);
    if (start + length > visibleStart + visibleLength) return current + (start + length - visibleStart - visibleLength);
    return current;
  };
  wanted.x = axis(rect.x, rect.width, visible.x, visible.width, offset.x);
  wanted.y = axis(rect.y, rect.height, visible.y, visible.height, offset.y);
  setContentOffset(clampedOffset(wanted), animated);
}

bool ScrollView::setMinimumZoomScale(double value) {
  requireMain("ScrollView::setMinimumZoomScale");
  if (!acceptableScale(value, "minimum zoom scale")) return false;
  minimumZoom = value;
  return true;
}

bool ScrollView::setMaximumZoomScale(double value) {
  requireMain("ScrollView::setMaximumZoomScale");
  if (!acceptableScale(value, "maximum zoom scale")) return false;
  maximumZoom = value;
  return true;
}

bool ScrollView::setZoomScale(double value, bool) {
  requireMain("ScrollView::setZoomScale");
  if (!acceptableScale(value, "zoom scale")) return false;
  // Limits set the wrong way round meet at the minimum.
  zoom = std::max(minimumZoom, std::min(value, maximumZoom));
  View* zooming = delegate ? delegate->viewForZooming(*this) : nullptr;
  if (zooming) {
    // Taken only once, so each scale applies to the original size and not to the last result: a
    // view 100 wide goes to 200 at scale 2, then to 300 at scale 3.
    if (!unscaledSize) unscaledSize = size(zooming->frame());
    const Size scaled{unscaledSize->width * zoom, unscaledSize->height * zoom};
    zooming->setFrame({zooming->frame().x, zooming->frame().y, scaled.width, scaled.height});
    content = scaled;
    // Must follow the new content size, since a smaller content can leave the old offset out of
    // range.
    setContentOffset(clampedOffset(offset));
    delegate->scrollViewDidZoom(*this);
  }
  return true;
}

}  // namespace ui
