#pragma once

#include "Label.h"
#include "View.h"

#include <memory>
#include <string>

namespace ui {

// One row of a table. A cell scrolled away or reloaded goes to its table's pool under its reuse identifier.
class TableViewCell : public View {
 public:
  enum class Style { kDefault, kSubtitle };
  enum class SelectionStyle { kNone, kDefault };

  explicit TableViewCell(Style style = Style::kDefault, std::string reuseIdentifier = "");

  const std::string& reuseIdentifier() const { return identifier; }
  void setReuseIdentifier(std::string value) { identifier = std::move(value); }
  Style style() const { return cellStyle; }
  SelectionStyle selectionStyle() const { return selection; }
  void setSelectionStyle(SelectionStyle value) { selection = value; }

  Label& textLabel() { return *title; }
  // Shown by subtitle cells only.
  Label& detailTextLabel() { return *detail; }
  const std::shared_ptr<View>& accessoryView() const { return accessory; }
  void setAccessoryView(std::shared_ptr<View> view);

  bool isSelected() const { return selected; }
  virtual void setSelected(bool value, bool animated);
  // Called when the table hands the cell out again from its pool.
  virtual void prepareForReuse() {}

  void layoutSubviews() override;

 private:
  std::string identifier;
  Style cellStyle;
  SelectionStyle selection = SelectionStyle::kDefault;
  std::shared_ptr<Label> title;
  std::shared_ptr<Label> detail;
  std::shared_ptr<View> accessory;
  bool selected = false;
};

}  // namespace ui
