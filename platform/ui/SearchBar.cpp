/*
 * Wraps a text field and turns the user's typing and button presses into delegate calls. The field
 * gets the new text before the delegate hears of it, so both agree.
 */
#include "SearchBar.h"

#include <algorithm>

namespace ui {

SearchBar::SearchBar() : SearchBar(Rect{}) {}

SearchBar::SearchBar(const Rect& frame) : View(frame), field(std::make_shared<TextField>()) {
  field->setReturnKeyType(ReturnKeyType::kSearch);
  addSubview(field);
}

void SearchBar::userChangedText(const std::string& value) {
  requireMain("SearchBar::userChangedText");
  field->setText(value);
  if (delegate) delegate->textDidChange(*this, value);
}

void SearchBar::userPressedSearch() {
  requireMain("SearchBar::userPressedSearch");
  if (delegate) delegate->searchButtonClicked(*this);
}

void SearchBar::userPressedCancel() {
  requireMain("SearchBar::userPressedCancel");
  if (delegate) delegate->cancelButtonClicked(*this);
}

void SearchBar::layoutSubviews() {
  const double margin = 8;
  // The size stops at zero: a bar 10 wide would otherwise give the field a width of -6.
  field->setFrame(
      {margin, margin, std::max(0.0, frame().width - 2 * margin), std::max(0.0, frame().height - 2 * margin)});
}

}  // namespace ui
