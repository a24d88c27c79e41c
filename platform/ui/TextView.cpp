/*
 * Sets the scrollable content size anew and asks for a redraw when the layout's setText returns
 * true; typing resubmits the whole text plus the character through that same path.
 */
#include "TextView.h"

namespace ui {

void TextView::setText(std::string value) {
  requireMain("TextView::setText");
  if (!layout.setText(std::move(value))) return;
  setContentSize(layout.estimatedSize(pointSize));
  setNeedsDisplay();
}

void TextView::typeCharacter(const std::string& character) {
  requireMain("TextView::typeCharacter");
  if (!editable) return;
  setText(layout.text() + character);
}

Size TextView::sizeThatFits(Size) const { return layout.estimatedSize(pointSize); }

}  // namespace ui
