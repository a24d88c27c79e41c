/*
 * Keeps titles and images by state bits and resolves them at layout time into the one label and
 * image shown. The setters only store a value and ask for a layout, so currentTitle and
 * currentImage lag until layoutSubviews runs.
 */
#include "Button.h"

namespace ui {

Button::Button() : Button(Rect{}) {}

Button::Button(const Rect& frame) : Control(frame), titleLabel(std::make_shared<Label>()) {
  titleLabel->setTextAlignment(TextAlignment::kCenter);
  // Touches must reach the button itself, not the label that covers it.
  titleLabel->setUserInteractionEnabled(false);
  addSubview(titleLabel);
}

void Button::setTitle(std::string title, uint64_t state) {
  requireMain("Button::setTitle");
  titles[state] = std::move(title);
  setNeedsLayout();
}

std::optional<std::string> Button::title(uint64_t state) const {
  auto found = titles.find(state);
  if (found == titles.end()) return std::nullopt;
  return found->second;
}

void Button::setImage(ImagePtr image, uint64_t state) {
  requireMain("Button::setImage");
  images[state] = std::move(image);
  setNeedsLayout();
}

ImagePtr Button::image(uint64_t state) const {
  auto found = images.find(state);
  return found == images.end() ? nullptr : found->second;
}

void Button::layoutSubviews() {
  const uint64_t current = state();
  shownImage = image(current);
  // A highlighted and selected button has state 5; without an image for 5 it falls back straight
  // to 0, not to 1 or 4.
  if (!shownImage) shownImage = image(control_state::kNormal);
  auto shownTitle = title(current);
  if (!shownTitle) shownTitle = title(control_state::kNormal);
  titleLabel->setFrame(bounds());
  titleLabel->setText(shownTitle.value_or(""));
  // An image fills the button: its title would be written across it. The title still names the button.
  titleLabel->setHidden(shownImage && shownImage->hasPixels());
  setNeedsDisplay();
}

}  // namespace ui
