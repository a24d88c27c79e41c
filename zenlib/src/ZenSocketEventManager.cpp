#include "ZenSocketEventManager.h"

#include "ZenException.h"
#include "ZenHelpers.h"
#include "ZenLog.h"
#include "ZenPollSocketEventManager.h"
#include "ZenSelectSocketEventManager.h"
#include "ZenSocketBase.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

constexpr int kPollKind = 2;

}  // namespace

std::unique_ptr<ZenSocketEventManager> ZenSocketEventManager::create(int kind) {
  if (kind == kPollKind) return std::make_unique<ZenPollSocketEventManager>();
  return std::make_unique<ZenSelectSocketEventManager>();
}

ZenSocketEventManager::ZenSocketEventManager() {
  try {
    wakeDescriptor.emplace();
  } catch (const ZenException&) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to create the wake-up descriptor of the socket event manager: %s",
           errorText(errno).c_str());
  }
}

ZenSocketEventManager::~ZenSocketEventManager() = default;

void ZenSocketEventManager::addListener(ZenSocketListener* listener) {
  std::lock_guard<ZenCriticalSection> guard(managerLock);
  const auto registration = listenerDescriptors.find(listener);
  if (registration != listenerDescriptors.end()) {
    std::erase(pendingRemovals, listener);
    descriptorEntries.at(registration->second)->active = true;
    return;
  }

  const ZenSocketBase* socket = listener->getSocket();
  if (socket == nullptr) throw ZenException("Unable to watch a socket listener without socket");
  const int descriptor = socket->getDescriptor();
  if (descriptor < 0) throw ZenException("Unable to watch a socket without descriptor");
  const auto held = descriptorEntries.find(descriptor);
  if (held != descriptorEntries.end()) {
    if (held->second->active)
      throw ZenException(formatString("Socket descriptor %d is already watched for another listener", descriptor));
    // Its listener was removed in this dispatch and the descriptor number has been reused since: the old
    // registration must go now, or the pending removal would later take the new one with it.
    eraseRegistration(listenerDescriptors.find(held->second->listener));
    onDescriptorRemoved(descriptor);
  }

  descriptorEntries.emplace(descriptor, std::make_unique<SocketEntry>(listener));
  listenerDescriptors.emplace(listener, descriptor);
  ++registrationVersion;
  try {
    onDescriptorAdded(descriptor, listener->eventMask);
  } catch (...) {
    eraseRegistration(listenerDescriptors.find(listener));
    onDescriptorRemoved(descriptor);
    throw;
  }
  wakeUp();
}

void ZenSocketEventManager::unregister(ZenSocketListener* listener) {
  const auto registration = listenerDescriptors.find(listener);
  if (registration == listenerDescriptors.end()) return;
  if (dispatching) {
    // A ready list may point to the entry: it stays, inactive, until the next purge.
    pendingRemovals.push_back(listener);
    descriptorEntries.at(registration->second)->active = false;
  } else {
    const int descriptor = registration->second;
    eraseRegistration(registration);
    onDescriptorRemoved(descriptor);
  }
  wakeUp();
}

void ZenSocketEventManager::removeListenerWithoutWaiting(ZenSocketListener* listener) {
  std::lock_guard<ZenCriticalSection> guard(managerLock);
  unregister(listener);
}

void ZenSocketEventManager::removeListener(ZenSocketListener* listener) {
  std::unique_lock<ZenCriticalSection> guard(managerLock);
  unregister(listener);
  // The entry is inactive or gone, so no new call to the listener begins; one under way is waited for.
  const std::thread::id self = std::this_thread::get_id();
  deliveryEnded.wait(guard, [&] { return delivering.listener != listener || delivering.thread == self; });
}

void ZenSocketEventManager::stop() {
  std::lock_guard<ZenCriticalSection> guard(managerLock);
  stopRequested = true;
  wakeUp();
}

void ZenSocketEventManager::run() {
  SetThreadName("ZenSocketEventManager Thread");
  for (;;) {
    {
      std::lock_guard<ZenCriticalSection> guard(managerLock);
      if (stopRequested) return;
    }
    waitEvents();
  }
}

void ZenSocketEventManager::wakeUp() {
  if (wakeDescriptor) wakeDescriptor->raise();
}

void ZenSocketEventManager::consumeWakeUp() {
  if (wakeDescriptor) wakeDescriptor->lower();
}

void ZenSocketEventManager::dispatch(const std::vector<SocketEntry*>& ready) {
  // Ends the mark of a call also when the listener throws.
  struct DeliveryEnd {
    ZenSocketEventManager& manager;
    ~DeliveryEnd() {
      std::lock_guard<ZenCriticalSection> guard(manager.managerLock);
      manager.delivering = {};
      manager.deliveryEnded.notify_all();
    }
  };
  for (SocketEntry* entry : ready) {
    ZenSocketListener* listener = nullptr;
    {
      std::lock_guard<ZenCriticalSection> guard(managerLock);
      if (!entry->active) continue;
      listener = entry->listener;
      delivering = {listener, std::this_thread::get_id()};
    }
    DeliveryEnd deliveryEnd{*this};
    listener->OnSocketEvent(entry->events);
  }
  std::lock_guard<ZenCriticalSection> guard(managerLock);
  dispatching = false;
}

void ZenSocketEventManager::dispatchReady() {
  // dispatching stays set after an exception; removals meanwhile are deferred to the next purge.
  try {
    dispatch(readyList);
  } catch (const std::exception& error) {
    ZENLOG(ZEN_LOG_ERROR, "Exception from a socket listener: %s", error.what());
  } catch (...) {
    ZENLOG(ZEN_LOG_ERROR, "Unknown exception from a socket listener");
  }
}

void ZenSocketEventManager::purge() {
  // No ready list is alive at the start of a pass.
  retiredEntries.clear();
  if (pendingRemovals.empty()) return;
  for (ZenSocketListener* listener : pendingRemovals) {
    const auto registration = listenerDescriptors.find(listener);
    if (registration == listenerDescriptors.end()) continue;
    onDescriptorPurged(registration->second);
    descriptorEntries.erase(registration->second);
    listenerDescriptors.erase(registration);
  }
  pendingRemovals.clear();
  ++registrationVersion;
  onPurgeDone();
}

void ZenSocketEventManager::dropDescriptor(int descriptor) {
  ZENLOG(ZEN_LOG_ERROR, "Socket descriptor %d is not open: its listener is no longer watched", descriptor);
  const auto entry = descriptorEntries.find(descriptor);
  if (entry == descriptorEntries.end()) return;
  eraseRegistration(listenerDescriptors.find(entry->second->listener));
  onDescriptorRemoved(descriptor);
}

void ZenSocketEventManager::waitFailed(const char* call, int errorNumber) {
  if (errorNumber == EINTR) return;
  ZENLOG(ZEN_LOG_ERROR, "%s failed: %s", call, errorText(errorNumber).c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(kWaitTimeoutMs));
}

void ZenSocketEventManager::stopThread() {
  stop();
  join();
}

void ZenSocketEventManager::eraseRegistration(std::map<ZenSocketListener*, int>::iterator registration) {
  const auto entry = descriptorEntries.find(registration->second);
  // A ready list may still point to the entry; it is freed at the start of the next pass.
  retiredEntries.push_back(std::move(entry->second));
  descriptorEntries.erase(entry);
  // A removal of the same listener may still be pending; it must not reach a later registration.
  std::erase(pendingRemovals, registration->first);
  listenerDescriptors.erase(registration);
  ++registrationVersion;
}
