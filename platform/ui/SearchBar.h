#pragma once

#include "TextField.h"
#include "View.h"

#include <memory>
#include <string>

namespace ui {

class SearchBar;

class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual void textDidChange(SearchBar&, const std::string&) {}
  virtual void searchButtonClicked(SearchBar&) {}
  virtual void cancelButtonClicked(SearchBar&) {}
};

// A search field with search and cancel buttons; its text lives in the text field it holds.
class SearchBar : public View {
 public:
  SearchBar();
  explicit SearchBar(const Rect& frame);

  const std::string& text() const { return field->text(); }
  // Sets the text without telling the delegate, as code does.
  void setText(std::string value) { field->setText(std::move(value)); }
  void setPlaceholder(std::string value) { field->setPlaceholder(std::move(value)); }
  void setDelegate(SearchBarDelegate* value) { delegate = value; }
  bool showsCancelButton() const { return cancelShown; }
  void setShowsCancelButton(bool value) { cancelShown = value; }
  TextField& textField() { return *field; }

  // What the user does: types a new text, presses search, presses cancel.
  void userChangedText(const std::string& value);
  void userPressedSearch();
  void userPressedCancel();

  void layoutSubviews() override;

 private:
  std::shared_ptr<TextField> field;
  SearchBarDelegate* delegate = nullptr;
  bool cancelShown = false;
};

}  // namespace ui
