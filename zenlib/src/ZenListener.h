#pragma once

#include <list>
#include <map>

// The observer pair. A listener receives numbered events with a data word whose meaning the notifier defines
// per tag: a pointer to a record, an integer cast to a pointer, or null.
template <typename Tag>
class ZenListener {
 public:
  virtual ~ZenListener() = default;
  virtual void update(Tag tag, void* data) = 0;
};

// Inherited by a class that raises events. It has no lock of its own: owners register listeners before
// events flow, or guard registration themselves. Listeners are not owned.
template <typename Tag>
class ZenListenable {
 public:
  // Appends the listener to the tag's list; a listener added twice is notified twice.
  void addListener(Tag tag, ZenListener<Tag>* listener) { listeners[tag].push_back(listener); }

  // Removes every occurrence of the listener from the tag's list.
  void removeListener(Tag tag, ZenListener<Tag>* listener) { listeners[tag].remove(listener); }

  // Calls the tag's listeners in registration order. A listener may remove itself from inside its update.
  // A listener that throws ends this event's delivery: the exception is dropped and later listeners are skipped.
  void notify(Tag tag, void* data) {
    const auto entry = listeners.find(tag);
    if (entry == listeners.end()) return;
    try {
      for (auto item = entry->second.begin(); item != entry->second.end();) {
        ZenListener<Tag>* listener = *item;
        ++item;  // taken before the call, which may erase the current element
        if (listener) listener->update(tag, data);
      }
    } catch (...) {
    }
  }

 private:
  std::map<Tag, std::list<ZenListener<Tag>*>> listeners;
};
