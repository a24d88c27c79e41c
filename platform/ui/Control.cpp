/*
 * Turns touches into state bits and named actions. Each setter ignores an unchanged value and
 * otherwise calls stateDidChange, which subclasses can override. A press highlights the control
 * and sends touch-down, moves keep the highlight in step with whether the touch is inside, and a
 * release sends touch-up-inside only if it ends inside. Actions share one list and run in
 * registration order.
 */
#include "Control.h"

namespace ui {

void Control::setEnabled(bool value) {
  requireMain("Control::setEnabled");
  if (enabled == value) return;
  enabled = value;
  stateDidChange();
}

void Control::setHighlighted(bool value) {
  requireMain("Control::setHighlighted");
  if (highlighted == value) return;
  highlighted = value;
  stateDidChange();
}

void Control::setSelected(bool value) {
  requireMain("Control::setSelected");
  if (selected == value) return;
  selected = value;
  stateDidChange();
}

uint64_t Control::state() const {
  // A disabled, selected control gives 2 | 4 = 6; kNormal adds no bit.
  uint64_t bits = control_state::kNormal;
  if (highlighted) bits |= control_state::kHighlighted;
  if (!enabled) bits |= control_state::kDisabled;
  if (selected) bits |= control_state::kSelected;
  return bits;
}

void Control::addAction(uint32_t events, std::string name, Action action) {
  requireMain("Control::addAction");
  registrations.push_back({events, std::move(name), std::move(action)});
}

std::vector<std::string> Control::actionNames(uint32_t events) const {
  std::vector<std::string> names;
  for (const auto& registration : registrations) {
    // Both are bit masks, so one registration can serve several events: 0x41 matches kTouchDown
    // (0x01) and kTouchUpInside (0x40).
    if (registration.events & events) names.push_back(registration.name);
  }
  return names;
}

void Control::sendActionsForControlEvents(uint32_t events, const Event* event) {
  requireMain("Control::sendActionsForControlEvents");
  // An action may register or remove others: it runs over a copy.
  auto current = registrations;
  for (const auto& registration : current) {
    // A registration runs at most once per call, however many of its events match.
    if ((registration.events & events) && registration.action) registration.action(*this, event);
  }
}

uint64_t Control::accessibilityTraits() const {
  uint64_t traits = View::accessibilityTraits();
  if (!enabled) traits |= accessibility::kTraitNotEnabled;
  if (selected) traits |= accessibility::kTraitSelected;
  return traits;
}

void Control::touchesBegan(const Touches&, const Event& event) {
  setHighlighted(true);
  sendActionsForControlEvents(control_event::kTouchDown, &event);
}

void Control::touchesMoved(const Touches& touches, const Event&) {
  if (!touches.empty()) setHighlighted(pointInside(touches.front()->locationIn(*this)));
}

void Control::touchesEnded(const Touches& touches, const Event& event) {
  // Cleared before the action is sent, so the action sees the control already released.
  setHighlighted(false);
  if (!touches.empty() && pointInside(touches.front()->locationIn(*this))) {
    sendActionsForControlEvents(control_event::kTouchUpInside, &event);
  }
}

void Control::touchesCancelled(const Touches&, const Event&) { setHighlighted(false); }

}  // namespace ui
