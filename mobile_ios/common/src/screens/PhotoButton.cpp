/*
 * Gives a button a waiting look through one extra bit in its control state: setWaiting() switches
 * the bit, state() merges it with the button's own bits, and awakeFromLayout() registers an image
 * for each combination used.
 */
#include "PhotoButton.h"

#include "Image.h"
#include "LayoutLoader.h"

#include <memory>

void PhotoButton::registerLayoutKind() {
  ui::LayoutLoader::registerClass("PhotoButton", [] { return std::make_shared<PhotoButton>(); });
}

void PhotoButton::setWaiting(bool value) {
  requireMain("PhotoButton::setWaiting");
  isWaiting = value;
  const uint64_t previous = customState;
  customState = value ? kWaitingState : 0;
  // Setting the same value again asks for no new layout.
  if (customState != previous) setNeedsLayout();
}

void PhotoButton::awakeFromLayout() {
  using ui::control_state::kHighlighted;
  using ui::control_state::kNormal;
  setImage(ui::Image::named("camera_photo.png"), kNormal);
  setImage(ui::Image::named("camera_photo_focused.png"), kHighlighted);
  setImage(ui::Image::named("camera_photo_full.png"), kWaitingState);
  // A waiting button that is pressed has both bits set, so the combination needs an image of its
  // own.
  setImage(ui::Image::named("camera_photo_full_focused.png"), kWaitingState | kHighlighted);
}
