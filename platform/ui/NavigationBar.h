/*
 * Holds what a navigation bar shows: a style and a stack of items, each with a title and its left
 * and right buttons. The item pushed last is the top one, and the renderer draws that one's title
 * and buttons. The setters here only store values.
 */
#pragma once

#include "BarButtonItem.h"
#include "UiObject.h"
#include "View.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

// The title and the bar buttons a navigation bar shows for one screen.
class NavigationItem : public UiObject {
 public:
  const std::string& title() const { return itemTitle; }
  void setTitle(std::string value) { itemTitle = std::move(value); }
  const std::vector<std::shared_ptr<BarButtonItem>>& leftItems() const { return left; }
  const std::vector<std::shared_ptr<BarButtonItem>>& rightItems() const { return right; }
  // Order matters: the renderer joins the titles of a side in the order in which they were added.
  void addLeftItem(std::shared_ptr<BarButtonItem> item) { left.push_back(std::move(item)); }
  void addRightItem(std::shared_ptr<BarButtonItem> item) { right.push_back(std::move(item)); }

 private:
  std::string itemTitle;
  std::vector<std::shared_ptr<BarButtonItem>> left;
  std::vector<std::shared_ptr<BarButtonItem>> right;
};

class NavigationBar : public View {
 public:
  enum class Style { kDefault = 0, kBlack = 1 };

  using View::View;

  Style barStyle() const { return style; }
  void setBarStyle(Style value) { style = value; }
  void pushItem(std::shared_ptr<NavigationItem> item) { items.push_back(std::move(item)); }
  // A borrowed pointer, owned by the stack; null until an item is pushed.
  NavigationItem* topItem() const { return items.empty() ? nullptr : items.back().get(); }

 private:
  Style style = Style::kDefault;
  std::vector<std::shared_ptr<NavigationItem>> items;
};

}  // namespace ui
