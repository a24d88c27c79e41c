#pragma once

#include "UiObject.h"

#include <functional>
#include <string>

namespace ui {

// A button on a navigation bar or a toolbar.
class BarButtonItem : public UiObject {
 public:
  using Action = std::function<void(BarButtonItem&)>;

  const std::string& title() const { return itemTitle; }
  void setTitle(std::string value) { itemTitle = std::move(value); }
  bool isEnabled() const { return enabled; }
  void setEnabled(bool value) { enabled = value; }
  int tag() const { return itemTag; }
  void setTag(int value) { itemTag = value; }
  void setAction(std::string name, Action value);
  const std::string& actionName() const { return name; }

  // A tap: the action runs only while the item is enabled. Answers whether it ran.
  bool tap();

 private:
  std::string itemTitle;
  bool enabled = true;
  int itemTag = 0;
  std::string name;
  Action action;
};

}  // namespace ui
