#pragma once

#include "View.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui {

// Control states: a control's state is the OR of these bits; subclasses add their own bits in the
// application-reserved range (0x10000 and up).
namespace control_state {
inline constexpr uint64_t kNormal = 0;
inline constexpr uint64_t kHighlighted = 1 << 0;
inline constexpr uint64_t kDisabled = 1 << 1;
inline constexpr uint64_t kSelected = 1 << 2;
inline constexpr uint64_t kApplication = 0x00FF0000;
}  // namespace control_state

namespace control_event {
inline constexpr uint32_t kTouchDown = 1 << 0;
inline constexpr uint32_t kTouchUpInside = 1 << 6;
inline constexpr uint32_t kValueChanged = 1 << 12;
inline constexpr uint32_t kEditingDidBegin = 1 << 16;
inline constexpr uint32_t kEditingChanged = 1 << 17;
inline constexpr uint32_t kEditingDidEnd = 1 << 18;
inline constexpr uint32_t kEditingDidEndOnExit = 1 << 19;
}  // namespace control_event

// A view that sends named actions for control events and has enabled, highlighted and selected states.
class Control : public View {
 public:
  using Action = std::function<void(Control& sender, const Event* event)>;

  using View::View;

  bool isEnabled() const { return enabled; }
  void setEnabled(bool value);
  bool isHighlighted() const { return highlighted; }
  void setHighlighted(bool value);
  bool isSelected() const { return selected; }
  void setSelected(bool value);
  // The OR of the state bits; subclasses add theirs.
  virtual uint64_t state() const;

  void addAction(uint32_t events, std::string name, Action action);
  // The names of the actions registered for any of the events, in registration order.
  std::vector<std::string> actionNames(uint32_t events) const;
  // Sends every action registered for any of the events.
  virtual void sendActionsForControlEvents(uint32_t events, const Event* event = nullptr);

  bool isUserInteractionEnabled() const override { return enabled && View::isUserInteractionEnabled(); }
  uint64_t accessibilityTraits() const override;

  void touchesBegan(const Touches& touches, const Event& event) override;
  void touchesMoved(const Touches& touches, const Event& event) override;
  void touchesEnded(const Touches& touches, const Event& event) override;
  void touchesCancelled(const Touches& touches, const Event& event) override;

 protected:
  // Called when a state bit changed; the base lays the control out again.
  virtual void stateDidChange() { setNeedsLayout(); }

 private:
  struct Registration {
    uint32_t events;
    std::string name;
    Action action;
  };

  bool enabled = true;
  bool highlighted = false;
  bool selected = false;
  std::vector<Registration> registrations;
};

}  // namespace ui
