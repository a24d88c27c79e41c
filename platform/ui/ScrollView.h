#pragma once

#include "View.h"

namespace ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  // The subview that zooming scales; none disables zooming.
  virtual View* viewForZooming(ScrollView&) { return nullptr; }
  virtual void scrollViewDidZoom(ScrollView&) {}
  virtual void scrollViewDidScroll(ScrollView&) {}
};

// A view that shows part of a larger content through its bounds, which start at the content offset, and can
// scale one subview between a minimum and a maximum zoom scale.
class ScrollView : public View {
 public:
  using View::View;

  Point boundsOrigin() const override { return offset; }

  void setDelegate(ScrollViewDelegate* value) { delegate = value; }
  Size contentSize() const { return content; }
  void setContentSize(Size value);
  Point contentOffset() const { return offset; }
  void setContentOffset(Point value, bool animated = false);
  EdgeInsets contentInset() const { return inset; }
  void setContentInset(EdgeInsets value);
  EdgeInsets scrollIndicatorInsets() const { return indicatorInset; }
  void setScrollIndicatorInsets(EdgeInsets value) { indicatorInset = value; }

  // Scrolls the least distance that shows the rectangle (in content coordinates) within the bounds less the
  // insets, never beyond the content and its insets; a rectangle larger than the visible area shows its top-left.
  void scrollRectToVisible(const Rect& rect, bool animated);
  // The area of the content shown between the insets.
  Rect visibleRect() const;

  // Zoom scales must be finite and positive: any other value is refused and logged, and the scale in force
  // stays.
  double minimumZoomScale() const { return minimumZoom; }
  bool setMinimumZoomScale(double value);
  double maximumZoomScale() const { return maximumZoom; }
  bool setMaximumZoomScale(double value);
  double zoomScale() const { return zoom; }
  // Clamps the scale to the limits and scales the zooming view and the content size with it.
  bool setZoomScale(double value, bool animated = false);

 private:
  // The content offset clamped to the content and its insets.
  Point clampedOffset(Point wanted) const;

  ScrollViewDelegate* delegate = nullptr;
  Size content;
  Point offset;
  EdgeInsets inset;
  EdgeInsets indicatorInset;
  double minimumZoom = 1;
  double maximumZoom = 1;
  double zoom = 1;
  // The zooming view's size at scale 1, taken when zooming first applies.
  std::optional<Size> unscaledSize;
};

}  // namespace ui
