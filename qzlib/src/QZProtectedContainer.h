#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

// The common body of QZProtectedMap and QZProtectedList: elements shared between threads, one recursive lock,
// and iterators that hold that lock for their whole life, so that an iterator is at once a position and a
// scoped lock. The owning thread may keep using the container through its iterators (the lock is recursive);
// every other thread waits until the last iterator sharing the hold is gone.
//
// Every iterator that has a parent is in its parent's registry, so that destroying the container detaches
// them all: a detached iterator throws std::runtime_error "Invalid parent reference" on every operation
// instead of reaching a container that no longer exists.
template <typename Elements>
class QZProtectedContainer {
  using Hold = std::shared_ptr<std::unique_lock<std::recursive_mutex>>;

  // The part of an iterator that the container reaches through its registry.
  struct Link {
    const QZProtectedContainer* parent = nullptr;
    // Present only on iterators made by the container and their copies; always a lock of the parent's mutex.
    Hold hold;
  };

 public:
  template <bool Constant>
  class iterator_base {
   public:
    using value_type = typename Elements::value_type;
    using reference = std::conditional_t<Constant, const value_type&, value_type&>;
    using pointer = std::conditional_t<Constant, const value_type*, value_type*>;

    // Detached: every operation but destruction throws until it is assigned an iterator that has a parent.
    iterator_base() = default;

    // The copy shares the hold, so the lock lasts until the last of them is gone.
    iterator_base(const iterator_base& other) : position(other.position), link(other.link) {
      if (link.parent) link.parent->attach(&link);
    }

    // Takes the position only: the target keeps its own hold, or none (a walk made of assigned iterators
    // holds no lock between its operations). Moving to another container drops the hold on the old one.
    iterator_base& operator=(const iterator_base& other) {
      if (other.link.parent != link.parent) {
        if (link.parent) link.parent->detach(&link);
        link.parent = nullptr;
        link.hold.reset();
        if (other.link.parent) other.link.parent->attach(&link);
        link.parent = other.link.parent;
      }
      std::lock_guard<std::recursive_mutex> guard(checkedParent().mutex);
      position = other.position;
      return *this;
    }

    ~iterator_base() {
      if (link.parent) link.parent->detach(&link);
    }

    // Compares the positions only; the right-hand iterator's parent is not consulted.
    bool operator==(const iterator_base& other) const {
      std::lock_guard<std::recursive_mutex> guard(checkedParent().mutex);
      return position == other.position;
    }

    reference operator*() const {
      std::lock_guard<std::recursive_mutex> guard(checkedParent().mutex);
      return *position;
    }

    pointer operator->() const {
      std::lock_guard<std::recursive_mutex> guard(checkedParent().mutex);
      return &*position;
    }

    iterator_base& operator++() {
      std::lock_guard<std::recursive_mutex> guard(checkedParent().mutex);
      ++position;
      return *this;
    }

    // The copy made before the advance shares the hold: `container.erase(it++)` removes while walking.
    iterator_base operator++(int) {
      std::lock_guard<std::recursive_mutex> guard(checkedParent().mutex);
      iterator_base before(*this);
      ++position;
      return before;
    }

   private:
    friend class QZProtectedContainer;
    using Position = std::conditional_t<Constant, typename Elements::const_iterator, typename Elements::iterator>;

    // Called with the container locked, so that it stays locked from the search to the caller's hold.
    iterator_base(const QZProtectedContainer* parent, Position at) : position(at) {
      link.hold = std::make_shared<std::unique_lock<std::recursive_mutex>>(parent->mutex);
      parent->attach(&link);
      link.parent = parent;
    }

    const QZProtectedContainer& checkedParent() const {
      if (!link.parent) throwInvalidParent();
      return *link.parent;
    }

    Position position{};
    Link link;
  };

  using iterator = iterator_base<false>;
  using const_iterator = iterator_base<true>;

  QZProtectedContainer() = default;

  // The copy shares the elements' objects but has its own lock and none of the source's iterators.
  QZProtectedContainer(const QZProtectedContainer& source) : elements(source.lockedElements()) {}

  QZProtectedContainer& operator=(const QZProtectedContainer&) = delete;

  // Waits for other threads' iterators, then detaches every iterator left. The holds of the destroying
  // thread's own iterators are released here, since the lock they hold goes with the container.
  virtual ~QZProtectedContainer() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    for (Link* link : registry) {
      link->parent = nullptr;
      link->hold.reset();
    }
    registry.clear();
    elements.clear();
  }

  iterator begin() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return iterator(this, elements.begin());
  }

  const_iterator begin() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return const_iterator(this, elements.begin());
  }

  iterator end() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return iterator(this, elements.end());
  }

  const_iterator end() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return const_iterator(this, elements.end());
  }

  // Iterators at removed positions must not be used afterwards.
  void clear() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    elements.clear();
  }

 protected:
  // An iterator at the position, holding the lock; the caller holds the lock already.
  iterator attachedIterator(typename Elements::iterator position) { return iterator(this, position); }

  // Removes the element at the position; past-the-end removes nothing. An iterator of another container,
  // or a detached one, is refused rather than corrupting this one.
  void eraseAt(const iterator& position) {
    if (position.link.parent != this) throwInvalidParent();
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (position.position != elements.end()) elements.erase(position.position);
  }

  mutable std::recursive_mutex mutex;
  Elements elements;

 private:
  [[noreturn]] static void throwInvalidParent() { throw std::runtime_error("Invalid parent reference"); }

  Elements lockedElements() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return elements;
  }

  void attach(Link* link) const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    registry.push_back(link);
  }

  void detach(Link* link) const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    std::erase(registry, link);
  }

  // Not owned; the iterators attached to this container, each once.
  mutable std::vector<Link*> registry;
};
