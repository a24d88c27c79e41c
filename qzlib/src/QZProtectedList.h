#pragma once

#include "QZProtectedContainer.h"

#include <list>

// A list of shared pointers (Pointer) in the order in which the owner placed them, shared between threads; see
// QZProtectedContainer for the lock that its iterators hold.
template <typename Pointer>
class QZProtectedList : public QZProtectedContainer<std::list<Pointer>> {
 public:
  using iterator = typename QZProtectedContainer<std::list<Pointer>>::iterator;
  using const_iterator = typename QZProtectedContainer<std::list<Pointer>>::const_iterator;

  void push_back(const Pointer& value) {
    std::lock_guard<std::recursive_mutex> guard(this->mutex);
    this->elements.push_back(value);
  }

  // Removes every element that points to the same object as the value.
  void remove(const Pointer& value) {
    std::lock_guard<std::recursive_mutex> guard(this->mutex);
    this->elements.remove(value);
  }
};
