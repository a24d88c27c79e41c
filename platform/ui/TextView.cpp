#include "TextView.h"

#include "Label.h"

namespace ui {

void TextView::setText(std::string value) {
  requireMain("TextView::setText");
  viewText = std::move(value);
  setContentSize(estimatedTextSize(viewText, pointSize));
  setNeedsDisplay();
}

void TextView::typeCharacter(const std::string& character) {
  requireMain("TextView::typeCharacter");
  if (!editable) return;
  setText(viewText + character);
}

Size TextView::sizeThatFits(Size) const { return estimatedTextSize(viewText, pointSize); }

}  // namespace ui
