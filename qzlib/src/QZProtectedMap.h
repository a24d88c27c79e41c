#pragma once

#include "QZProtectedContainer.h"

#include <map>

// An ordered map from Key to shared pointers (Pointer), shared between threads; see QZProtectedContainer for
// the lock that its iterators hold. Every iterator returned here holds the lock.
template <typename Key, typename Pointer>
class QZProtectedMap : public QZProtectedContainer<std::map<Key, Pointer>> {
 public:
  using iterator = typename QZProtectedContainer<std::map<Key, Pointer>>::iterator;
  using const_iterator = typename QZProtectedContainer<std::map<Key, Pointer>>::const_iterator;

  // Past-the-end when the key is absent.
  iterator find(const Key& key) {
    std::lock_guard<std::recursive_mutex> guard(this->mutex);
    return this->attachedIterator(this->elements.find(key));
  }

  // Stores the value under the key, releasing the value stored there before, if any.
  iterator insert(const Key& key, const Pointer& value) {
    std::lock_guard<std::recursive_mutex> guard(this->mutex);
    return this->attachedIterator(this->elements.insert_or_assign(key, value).first);
  }

  // To remove while walking: `map.erase(it++)`. Other iterators at the removed position must not be used.
  void erase(const iterator& position) { this->eraseAt(position); }

  bool empty() const {
    std::lock_guard<std::recursive_mutex> guard(this->mutex);
    return this->elements.empty();
  }
};
