/*
 * Keeps the registrations in one list under the center's lock and calls the matching ones with
 * that lock released, so an observer may itself observe, post or remove. Each registration has a
 * lock of its own that guards its removed flag and the ids of the threads now calling it. post
 * enters its thread there before a call, and retire sets the flag, then waits for the other
 * threads to leave.
 */
#include "NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::observe(const void* owner, std::string name, const void* sender,
                                                      Observer observer) {
  auto registration = std::make_shared<Registration>();
  registration->owner = owner;
  registration->name = std::move(name);
  registration->sender = sender;
  registration->observer = std::move(observer);
  std::lock_guard guard(lock);
  registration->token = ++lastToken;
  registrations.push_back(registration);
  return registration->token;
}

void NotificationCenter::remove(Token token) {
  // Keeps the registration alive after the erase, since retire still works on it.
  std::shared_ptr<Registration> removed;
  {
    std::lock_guard guard(lock);
    auto found = std::find_if(registrations.begin(), registrations.end(),
                              [&](const auto& registration) { return registration->token == token; });
    if (found == registrations.end()) return;
    removed = *found;
    registrations.erase(found);
  }
  // Waits without the center's lock, which the observer being waited for may need in order to
  // finish.
  retire(*removed);
}

void NotificationCenter::removeAll(const void* owner) {
  std::vector<std::shared_ptr<Registration>> removed;
  {
    std::lock_guard guard(lock);
    // Stable, so the observers that stay are still called in the order they registered.
    auto kept = std::stable_partition(registrations.begin(), registrations.end(),
                                      [&](const auto& registration) { return registration->owner != owner; });
    removed.assign(kept, registrations.end());
    registrations.erase(kept, registrations.end());
  }
  for (auto& registration : removed) retire(*registration);
}

void NotificationCenter::post(const std::string& name, const void* sender, std::map<std::string, std::any> userInfo) {
  const Notification notification{name, sender, std::move(userInfo)};
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard guard(lock);
    for (const auto& registration : registrations) {
      if (registration->name == name && (!registration->sender || registration->sender == sender)) {
        matching.push_back(registration);
      }
    }
  }
  const auto self = std::this_thread::get_id();
  for (const auto& registration : matching) {
    {
      std::lock_guard guard(registration->callLock);
      // An observer called earlier in this loop, or another thread, may have removed it since the
      // list was copied.
      if (registration->removed) continue;
      registration->callers.push_back(self);
    }
    // Ends the call even when the observer throws, so that a remove waiting for it returns.
    struct CallEnd {
      Registration& registration;
      std::thread::id self;
      ~CallEnd() {
        std::lock_guard guard(registration.callLock);
        auto& callers = registration.callers;
        // Erases a single entry: when an observer posts its own name again, the thread is listed
        // twice, and the outer call's entry must stay.
        callers.erase(std::find(callers.begin(), callers.end(), self));
        registration.callEnded.notify_all();
      }
    } callEnd{*registration, self};
    registration->observer(notification);
  }
}

void NotificationCenter::retire(Registration& registration) {
  const auto self = std::this_thread::get_id();
  std::unique_lock guard(registration.callLock);
  registration.removed = true;
  // The calling thread's own entries do not count, or an observer that removes itself would wait
  // for its own return.
  registration.callEnded.wait(guard, [&] {
    return std::all_of(registration.callers.begin(), registration.callers.end(),
                       [&](std::thread::id caller) { return caller == self; });
  });
}

}  // namespace platform
