/*
 * Stores a named action and runs it on a tap if the item is enabled and has one.
 */
#include "BarButtonItem.h"

#include "MainThread.h"

namespace ui {

void BarButtonItem::setAction(std::string actionName, Action value) {
  name = std::move(actionName);
  action = std::move(value);
}

bool BarButtonItem::tap() {
  requireMainThread("BarButtonItem::tap");
  if (!enabled || !action) return false;
  action(*this);
  return true;
}

}  // namespace ui
