/*
 * Keeps a tree of views and the state that depends on it. A view owns its subviews through shared
 * pointers, ordered back to front, and points to its parent with a raw pointer; adding and
 * removing change both sides together. Setters only mark layout and drawing as pending, and
 * layoutIfNeeded and displayIfNeeded do the work later. The window is found by asking up the
 * parents, so focus and layout scheduling depend on being attached. Window and tint changes travel
 * down the tree, as hit testing does, while the responder chain runs up it.
 */
#include "View.h"

#include "MainThread.h"
#include "NotificationCenter.h"
#include "TapRecognizer.h"
#include "ViewController.h"
#include "Window.h"

#include <algorithm>

namespace ui {

View::View() : View(Rect{}) {}

View::View(const Rect& frame) : viewFrame(frame), ownLayer(std::make_shared<Layer>()) {
  requireMainThread("View::View");
  ownLayer->setFrame({0, 0, frame.width, frame.height});
}

View::~View() {
  // Others may still hold a child, so its raw parent pointer has to be cleared before this view is
  // gone.
  for (auto& child : children) child->parent = nullptr;
}

void View::requireMain(const char* operation) const { requireMainThread(operation); }

void View::setFrame(const Rect& frame) {
  requireMain("View::setFrame");
  // A move alone asks for neither layout nor drawing; only a new width or height does.
  const bool resized = frame.width != viewFrame.width || frame.height != viewFrame.height;
  viewFrame = frame;
  ownLayer->setFrame({0, 0, frame.width, frame.height});
  if (resized) {
    setNeedsLayout();
    setNeedsDisplay();
  }
}

Rect View::bounds() const {
  const Point start = boundsOrigin();
  return {start.x, start.y, viewFrame.width, viewFrame.height};
}

void View::setCenter(Point center) {
  setFrame({center.x - viewFrame.width / 2, center.y - viewFrame.height / 2, viewFrame.width, viewFrame.height});
}

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), children.size()); }

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
  requireMain("View::addSubview");
  // Taking in an ancestor would close a cycle, and walks up the parents, such as isDescendantOf,
  // might then never end.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  // Reordering within the same parent skips removeFromSuperview, so a first responder inside the
  // view keeps its focus. The index applies after the erase: moving A to 2 in [A, B, C] gives [B,
  // C, A].
  if (view->parent == this) {
    std::erase(children, view);
  } else {
    view->removeFromSuperview();
  }
  view->parent = this;
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(std::min(index, children.size())), view);
  view->notifyWindowChange();
  if (!view->tint) view->propagateTintChange();
  setNeedsLayout();
}

void View::removeFromSuperview() {
  requireMain("View::removeFromSuperview");
  if (!parent) return;
  // Focus has to be given up while the parent link still stands, since the window is found through
  // it.
  if (Window* from = window(); from && from->firstResponder() && from->firstResponder()->isDescendantOf(*this)) {
    from->firstResponder()->resignFirstResponder();
  }
  // Keeps this view alive until it is detached: the superview may hold its last reference.
  auto self = shared_from_this();
  View* from = parent;
  std::erase(from->children, self);
  parent = nullptr;
  notifyWindowChange();
  if (!tint) propagateTintChange();
  from->setNeedsLayout();
}

void View::bringSubviewToFront(const View& view) {
  requireMain("View::bringSubviewToFront");
  auto found = std::find_if(children.begin(), children.end(), [&](const auto& child) { return child.get() == &view; });
  if (found == children.end()) return;
  auto keep = *found;
  children.erase(found);
  children.push_back(std::move(keep));
}

// A view counts as its own descendant, so one test covers both the view and what lies below it.
bool View::isDescendantOf(const View& ancestor) const {
  for (const View* view = this; view; view = view->parent) {
    if (view == &ancestor) return true;
  }
  return false;
}

Window* View::window() const { return parent ? parent->window() : nullptr; }

void View::notifyWindowChange() {
  didMoveToWindow();
  for (auto& child : children) child->notifyWindowChange();
}

void View::setHidden(bool value) {
  requireMain("View::setHidden");
  if (value && isFirstResponder()) resignFirstResponder();
  hidden = value;
}

void View::setAlpha(double value) {
  requireMain("View::setAlpha");
  viewAlpha = std::clamp(value, 0.0, 1.0);
}

void View::setBackgroundColor(std::optional<Color> color) {
  requireMain("View::setBackgroundColor");
  background = color;
}

void View::setUserInteractionEnabled(bool value) {
  requireMain("View::setUserInteractionEnabled");
  interaction = value;
}

std::optional<Color> View::tintColor() const {
  for (const View* view = this; view; view = view->parent) {
    if (view->tint) return view->tint;
  }
  return std::nullopt;
}

void View::setTintColor(std::optional<Color> color) {
  requireMain("View::setTintColor");
  if (color == tint) return;
  tint = color;
  propagateTintChange();
}

void View::propagateTintChange() {
  tintColorDidChange();
  for (auto& child : children) {
    // A subview with its own tint shields its whole subtree, just as the search in tintColor stops
    // there.
    if (!child->tint) child->propagateTintChange();
  }
}

void View::setNeedsDisplay() {
  requireMain("View::setNeedsDisplay");
  displayPending = true;
  ++displayRequests;
}

void View::displayIfNeeded() {
  requireMain("View::displayIfNeeded");
  if (!displayPending) return;
  displayPending = false;
  canvas.clear();
  draw(canvas, bounds());
}

void View::draw(Canvas&, const Rect&) {}

void View::setNeedsLayout() {
  requireMain("View::setNeedsLayout");
  layoutPending = true;
  if (Window* shown = window()) shown->scheduleLayout();
}

void View::layoutIfNeeded() {
  requireMain("View::layoutIfNeeded");
  if (layoutPending) {
    // Cleared before the callbacks, so that a setNeedsLayout made during them leaves the view
    // pending for a later pass instead of being lost.
    layoutPending = false;
    if (controller) controller->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller) controller->viewDidLayoutSubviews();
  }
  // The list may change while a subview lays itself out.
  auto current = children;
  for (auto& child : current) child->layoutIfNeeded();
}

Size View::sizeThatFits(Size) const { return size(viewFrame); }

void View::sizeToFit() {
  const Size fitted = sizeThatFits({viewFrame.width, viewFrame.height});
  setFrame({viewFrame.x, viewFrame.y, fitted.width, fitted.height});
}

Point View::convertToWindow(Point local) const {
  Point point = local;
  // The walk stops at the root, whose own frame is not added: its coordinates are the window's.
  // For example, y 0 in a view placed at y 100, inside a parent at y 20 whose bounds start at 50,
  // becomes 0 + 100 - 50 + 20 = 70.
  for (const View* view = this; view && view->parent; view = view->parent) {
    const Point start = view->boundsOrigin();
    point = {point.x - start.x + view->viewFrame.x, point.y - start.y + view->viewFrame.y};
  }
  return point;
}

Point View::convertFromWindow(Point windowPoint) const {
  if (!parent) return windowPoint;
  const Point inParent = parent->convertFromWindow(windowPoint);
  const Point start = boundsOrigin();
  return {inParent.x - viewFrame.x + start.x, inParent.y - viewFrame.y + start.y};
}

Rect View::convertRect(const Rect& rect, const View* target) const {
  // Only the corner is converted and the size is carried over, as views are shifted but not scaled
  // against each other. A null target leaves the result in window coordinates.
  Point corner = convertToWindow({rect.x, rect.y});
  if (target) corner = target->convertFromWindow(corner);
  return {corner.x, corner.y, rect.width, rect.height};
}

View* View::hitTest(Point point) {
  requireMain("View::hitTest");
  // The point is in this view's bounds coordinates. Subviews are asked only when it lies inside
  // them, so a part of a subview sticking out of its parent takes no touches.
  if (hidden || viewAlpha < 0.01 || !isUserInteractionEnabled() || !pointInside(point)) return nullptr;
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    const View& sub = **child;
    const Point start = sub.boundsOrigin();
    const Point local{point.x - sub.viewFrame.x + start.x, point.y - sub.viewFrame.y + start.y};
    if (View* hit = (*child)->hitTest(local)) return hit;
  }
  return this;
}

bool View::pointInside(Point point) const { return contains(bounds(), point); }

void View::addGestureRecognizer(std::shared_ptr<TapRecognizer> recognizer) {
  requireMain("View::addGestureRecognizer");
  if (!recognizer) return;
  recognizer->attach(this);
  recognizers.push_back(std::move(recognizer));
}

void View::postAccessibilityLayoutChanged() {
  platform::NotificationCenter::defaultCenter().post(accessibility::kLayoutChangedNotification, this);
}

bool View::becomeFirstResponder() {
  requireMain("View::becomeFirstResponder");
  Window* shown = window();
  if (!shown || !canBecomeFirstResponder() || hidden) return false;
  shown->setFirstResponder(this);
  return true;
}

bool View::resignFirstResponder() {
  requireMain("View::resignFirstResponder");
  Window* shown = window();
  if (shown && shown->firstResponder() == this) shown->setFirstResponder(nullptr);
  return true;
}

bool View::isFirstResponder() const {
  Window* shown = window();
  return shown && shown->firstResponder() == this;
}

Responder* View::nextResponder() const {
  // A view with a controller hands on to it instead of to its superview.
  if (controller) return controller;
  return parent;
}

}  // namespace ui
