/*
 * Turns three flags into extra control state bits, so that the button's image is looked up by
 * state. Each setter recomputes the bits, state() merges them with the base button's own, and
 * awakeFromLayout fills the image table.
 */
#include "CallButton.h"

#include "Image.h"
#include "LayoutLoader.h"

#include <memory>
#include <utility>

namespace {

namespace state = ui::control_state;

}  // namespace

void CallButton::registerLayoutKind() {
  ui::LayoutLoader::registerClass(kLayoutKind, [] { return std::make_shared<CallButton>(); });
}

void CallButton::setCalled(bool value) {
  called = value;
  updateCustomState();
}

void CallButton::setCanCall(bool value) {
  canCallFlag = value;
  updateCustomState();
}

void CallButton::setOnline(bool value) {
  online = value;
  updateCustomState();
}

void CallButton::updateCustomState() {
  const uint64_t previous = customBits;
  // Online and able to call, but not called, gives 0x40000 | 0x20000 = 0x60000. Setting a flag to
  // the value it has leaves the bits equal and costs no layout.
  customBits = (called ? kCalledState : 0) | (canCallFlag ? kCanCallState : 0) | (online ? kOnlineState : 0);
  if (customBits != previous) layoutSubviews();
}

void CallButton::awakeFromLayout() {
  ui::Button::awakeFromLayout();
  // Being online is not enough for the online image: without the can-call or called bit the
  // offline one stays. While online, called takes precedence over can-call.
  const std::pair<uint64_t, const char*> images[] = {
      {state::kNormal, "welcome_offline.png"},
      {state::kDisabled, "welcome_offline.png"},
      {kOnlineState, "welcome_offline.png"},
      {kOnlineState | state::kDisabled, "welcome_offline.png"},
      {state::kHighlighted, "welcome_offline_focused.png"},
      {kOnlineState | state::kHighlighted, "welcome_offline_focused.png"},
      {kOnlineState | kCanCallState, "welcome_online.png"},
      {kOnlineState | kCanCallState | state::kHighlighted, "welcome_online_focused.png"},
      {kOnlineState | kCalledState, "welcome_called.png"},
      {kOnlineState | kCanCallState | kCalledState, "welcome_called.png"},
      {kOnlineState | kCalledState | state::kHighlighted, "welcome_called_focused.png"},
      {kOnlineState | kCanCallState | kCalledState | state::kHighlighted, "welcome_called_focused.png"},
  };
  for (const auto& [bits, name] : images) setImage(ui::Image::named(name), bits);
}
