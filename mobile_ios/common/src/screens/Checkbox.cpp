/*
 * Draws a check box and toggles it on a single tap. The drawing scales with the shorter side of
 * the bounds, so the same proportions serve any size. A change through setChecked asks for a
 * redraw and tells accessibility, but only a tap notifies the control's listeners.
 */
#include "Checkbox.h"

#include "LayoutLoader.h"

#include <algorithm>
#include <memory>

namespace {

// Proportions of the box's side.
constexpr double kInset = 0.171875;
constexpr double kLineWidth = 0.068359375;

}  // namespace

Checkbox::Checkbox() { setIsAccessibilityElement(true); }

Checkbox::Checkbox(const ui::Rect& frame) : Control(frame) { setIsAccessibilityElement(true); }

// Must run before a layout that names this kind is loaded.
void Checkbox::registerLayoutKind() {
  ui::LayoutLoader::registerClass("Checkbox", [] { return std::make_shared<Checkbox>(); });
}

// Main thread only. Setting the present value does nothing, and no value-changed event is sent
// from here, so code can set the box without triggering its listeners.
void Checkbox::setChecked(bool value) {
  requireMain("Checkbox::setChecked");
  if (checked == value) return;
  checked = value;
  setNeedsDisplay();
  postAccessibilityLayoutChanged();
}

void Checkbox::draw(ui::Canvas& target, const ui::Rect& bounds) {
  const double side = std::min(bounds.width, bounds.height);
  // The box is a square centred along the longer side.
  double dx = 0;
  double dy = 0;
  // In bounds 100 wide and 64 high the side is 64, dx is 18 and dy stays 0.
  if (bounds.width < bounds.height) dy = (bounds.height - side) / 2;
  if (bounds.width > bounds.height) dx = (bounds.width - side) / 2;

  const double inset = kInset * side;
  target.setStrokeColor(tintColor().value_or(ui::Color::grey(0.5)));
  target.setLineWidth(kLineWidth * side);
  target.addRect({inset + dx, inset + dy, side - 2 * inset, side - 2 * inset});
  target.strokePath();
  if (!checked) return;

  target.setFillColor(ui::Color::white());
  // The tick's points are relative to the square, so the origin moves now. Moving it before the
  // outline would count dx and dy twice, as the rectangle already includes them.
  target.translate(dx, dy);
  const auto at = [side](double factor) { return factor * side; };
  // The tick reaches 0.998 of the side while the box ends at about 0.828, so its tip sticks out on
  // the right by design of these points.
  target.moveTo(at(0.304), at(0.425));
  target.lineTo(at(0.396), at(0.361));
  target.curveTo(at(0.396), at(0.361), at(0.453), at(0.392), at(0.5), at(0.511));
  target.curveTo(at(0.703), at(0.181), at(0.988), at(0.015), at(0.988), at(0.015));
  target.lineTo(at(0.998), at(0.044));
  target.curveTo(at(0.998), at(0.044), at(0.769), at(0.212), at(0.558), at(0.605));
  target.lineTo(at(0.458), at(0.681));
  target.curveTo(at(0.365), at(0.451), at(0.304), at(0.425), at(0.302), at(0.425));
  target.closePath();
  target.fillPath();
}

void Checkbox::touchesBegan(const ui::Touches&, const ui::Event&) {}

void Checkbox::touchesMoved(const ui::Touches&, const ui::Event&) {}

void Checkbox::touchesEnded(const ui::Touches& touches, const ui::Event& event) {
  // The second tap of a quick pair arrives with a count of 2 and is ignored, so a double tap
  // toggles only once.
  if (touches.empty() || touches.front()->tapCount != 1) return;
  // The state changes before the event goes out, so a listener that calls isChecked gets the new
  // value.
  setChecked(!checked);
  sendActionsForControlEvents(ui::control_event::kValueChanged, &event);
}

void Checkbox::touchesCancelled(const ui::Touches&, const ui::Event&) {}
