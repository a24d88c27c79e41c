/*
 * Holds the field's text and passes typed characters through the delegate, then tells the
 * control's listeners of the edit; setText goes past both the delegate and the editing events.
 */
#include "TextField.h"

namespace ui {

void TextField::setText(std::string value) {
  requireMain("TextField::setText");
  fieldText = std::move(value);
  setNeedsDisplay();
}

void TextField::setPlaceholder(std::string value) {
  requireMain("TextField::setPlaceholder");
  placeholderText = std::move(value);
  setNeedsDisplay();
}

bool TextField::typeCharacter(const std::string& character) {
  requireMain("TextField::typeCharacter");
  // An empty range at the end of the text, counted in UTF-16 units and not bytes: "né" is 3 bytes
  // long but gives location 2.
  const Utf16Range end{utf16Length(fieldText), 0};
  if (delegate && !delegate->shouldChangeCharacters(*this, end, character)) return false;
  if (character == "\n") {
    if (!delegate || delegate->shouldReturn(*this)) sendActionsForControlEvents(control_event::kEditingDidEndOnExit);
    return true;
  }
  fieldText += character;
  setNeedsDisplay();
  sendActionsForControlEvents(control_event::kEditingChanged);
  return true;
}

void TextField::touchesEnded(const Touches& touches, const Event& event) {
  Control::touchesEnded(touches, event);
  becomeFirstResponder();
}

}  // namespace ui
