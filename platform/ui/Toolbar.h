#pragma once

#include "BarButtonItem.h"
#include "View.h"

#include <memory>
#include <vector>

namespace ui {

// A bar of buttons at the bottom of a screen.
class Toolbar : public View {
 public:
  using View::View;

  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return barItems; }
  void addItem(std::shared_ptr<BarButtonItem> item) { barItems.push_back(std::move(item)); }

 private:
  std::vector<std::shared_ptr<BarButtonItem>> barItems;
};

}  // namespace ui
