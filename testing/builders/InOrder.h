#pragma once

#include <algorithm>
#include <vector>

namespace testing_support {

// Whether the expected items appear among the items in this order, other items between them allowed.
template <class Item>
bool inOrder(const std::vector<Item>& items, const std::vector<Item>& expected) {
  auto next = items.begin();
  for (const Item& wanted : expected) {
    next = std::find(next, items.end(), wanted);
    if (next == items.end()) return false;
    ++next;
  }
  return true;
}

}  // namespace testing_support
