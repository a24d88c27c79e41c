#pragma once

#include "Canvas.h"
#include "Color.h"
#include "Geometry.h"
#include "Layer.h"
#include "Responder.h"
#include "UiObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class TapRecognizer;
class ViewController;
class Window;

namespace accessibility {
inline constexpr uint64_t kTraitNone = 0;
inline constexpr uint64_t kTraitButton = 1 << 0;
inline constexpr uint64_t kTraitImage = 1 << 2;
inline constexpr uint64_t kTraitSelected = 1 << 3;
inline constexpr uint64_t kTraitStaticText = 1 << 6;
inline constexpr uint64_t kTraitNotEnabled = 1 << 8;
// Posted on the default notification centre, with the view as sender, when a view's layout changed in a way
// that assistive software should read again.
inline constexpr const char* kLayoutChangedNotification = "AccessibilityLayoutChanged";
}  // namespace accessibility

enum class ContentMode { kScaleToFill, kAspectFit, kAspectFill, kCenter };

// A rectangle on the screen with its subviews. Every call belongs to the main loop's thread; a call from another
// thread throws WrongThreadError. A frame is in the superview's bounds coordinates; the bounds start at the
// bounds origin, which a scroll view moves with its content offset.
class View : public Responder, public UiObject, public std::enable_shared_from_this<View> {
 public:
  View();
  explicit View(const Rect& frame);
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const Rect& frame() const { return viewFrame; }
  virtual void setFrame(const Rect& frame);
  Rect bounds() const;
  virtual Point boundsOrigin() const { return {}; }
  void setCenter(Point center);

  View* superview() const { return parent; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return children; }
  void addSubview(std::shared_ptr<View> view);
  void insertSubview(std::shared_ptr<View> view, size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(const View& view);
  bool isDescendantOf(const View& ancestor) const;
  virtual Window* window() const;

  bool isHidden() const { return hidden; }
  void setHidden(bool value);
  double alpha() const { return viewAlpha; }
  void setAlpha(double value);
  const std::optional<Color>& backgroundColor() const { return background; }
  void setBackgroundColor(std::optional<Color> color);
  int tag() const { return viewTag; }
  void setTag(int value) { viewTag = value; }
  virtual bool isUserInteractionEnabled() const { return interaction; }
  void setUserInteractionEnabled(bool value);
  ContentMode contentMode() const { return mode; }
  void setContentMode(ContentMode value) { mode = value; }
  bool clipsToBounds() const { return clips; }
  void setClipsToBounds(bool value) { clips = value; }

  // The view's own tint colour, else the nearest superview's; none when no view up the chain has one.
  std::optional<Color> tintColor() const;
  void setTintColor(std::optional<Color> color);
  // Called on the view and on every subview that inherits its tint when the tint in force changes.
  virtual void tintColorDidChange() {}

  // The view's own layer; sublayers added to it are drawn in the view's coordinates.
  Layer& layer() { return *ownLayer; }
  const Layer& layer() const { return *ownLayer; }

  // Custom drawing: setNeedsDisplay asks for the view to be drawn again (counted); the next display runs draw
  // on a fresh canvas.
  void setNeedsDisplay();
  int redrawRequests() const { return displayRequests; }
  void displayIfNeeded();
  const Canvas& drawing() const { return canvas; }
  virtual void draw(Canvas& target, const Rect& bounds);

  // Layout: setNeedsLayout marks the view; the window lays out marked views on a later loop turn, or at once in
  // layoutIfNeeded.
  void setNeedsLayout();
  bool needsLayout() const { return layoutPending; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size available) const;
  void sizeToFit();

  Point convertToWindow(Point local) const;
  Point convertFromWindow(Point windowPoint) const;
  // The rectangle, given in this view's coordinates, in the other view's (the window's when none).
  Rect convertRect(const Rect& rect, const View* target) const;

  // The deepest visible view that takes touches and holds the point (in this view's coordinates).
  View* hitTest(Point point);
  virtual bool pointInside(Point point) const;

  void addGestureRecognizer(std::shared_ptr<TapRecognizer> recognizer);
  const std::vector<std::shared_ptr<TapRecognizer>>& gestureRecognizers() const { return recognizers; }

  bool isAccessibilityElement() const { return accessibilityElement; }
  void setIsAccessibilityElement(bool value) { accessibilityElement = value; }
  const std::string& accessibilityLabel() const { return label; }
  void setAccessibilityLabel(std::string value) { label = std::move(value); }
  virtual std::string accessibilityValue() const { return {}; }
  virtual uint64_t accessibilityTraits() const { return accessibility::kTraitNone; }
  void postAccessibilityLayoutChanged();

  // First responder and keyboard: a view that can become first responder and is in a window takes the window's
  // single first responder slot.
  virtual bool canBecomeFirstResponder() const { return false; }
  // Whether the view edits text, so that the keyboard comes up while it is first responder.
  virtual bool wantsKeyboard() const { return false; }
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;

  // The controller whose root view this is, if any.
  ViewController* owningController() const { return controller; }
  void setOwningController(ViewController* owner) { controller = owner; }

  Responder* nextResponder() const override;

 protected:
  void requireMain(const char* operation) const;
  // Tells the view and the subviews that inherit the tint that it changed.
  void propagateTintChange();
  virtual void didMoveToWindow() {}

 private:
  void notifyWindowChange();

  Rect viewFrame;
  View* parent = nullptr;
  std::vector<std::shared_ptr<View>> children;
  bool hidden = false;
  double viewAlpha = 1;
  std::optional<Color> background;
  int viewTag = 0;
  bool interaction = true;
  ContentMode mode = ContentMode::kScaleToFill;
  bool clips = false;
  std::optional<Color> tint;
  std::shared_ptr<Layer> ownLayer;
  Canvas canvas;
  bool displayPending = true;
  int displayRequests = 0;
  bool layoutPending = true;
  std::vector<std::shared_ptr<TapRecognizer>> recognizers;
  bool accessibilityElement = false;
  std::string label;
  ViewController* controller = nullptr;
};

}  // namespace ui
