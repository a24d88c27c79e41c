#pragma once

#include "ZenCriticalSection.h"
#include "ZenSocketListener.h"
#include "ZenThread.h"
#include "ZenWakeDescriptor.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// A thread that waits for the descriptors of registered sockets to become ready and calls each ready
// socket's listener with the events that occurred. Registration and removal may come from any thread,
// including a listener's own OnSocketEvent; a listener removed during a dispatch is not called again, and
// its registration is freed at the start of the next pass.
class ZenSocketEventManager : public ZenThread {
 public:
  // Kind 2 gives the poll variant, any other kind the select variant. The manager is returned unstarted.
  static std::unique_ptr<ZenSocketEventManager> create(int kind);

  ~ZenSocketEventManager() override;

  // Watches the descriptor of the listener's socket with the listener's mask. A listener already
  // registered keeps its registration, and a removal of it still pending is cancelled. Throws ZenException
  // for a listener without socket or descriptor, for a descriptor another listener holds, and for a
  // descriptor the variant cannot watch.
  void addListener(ZenSocketListener* listener);
  // An unregistered listener is ignored. Once it returns the listener is never called again, so its owner may
  // destroy it: a call to it under way on the manager's thread is waited for. On the manager's thread itself (from
  // a listener's call) it cannot wait, and the call under way there ends after it returns. A caller must not hold
  // anything the listener's call may wait for.
  void removeListener(ZenSocketListener* listener);
  // As removeListener, but a call to the listener under way on the manager's thread may still run after it returns:
  // for an owner that keeps the listener alive until the thread has ended and may hold what that call waits for.
  void removeListenerWithoutWaiting(ZenSocketListener* listener);
  // Makes run return; the thread sees it within one pass.
  void stop();

  void run() override;

  // Poll variant: watches the descriptor with the mask from now on; select variant: nothing (it reads the
  // listeners' masks at every pass).
  virtual void onEventsChanged(int descriptor, uint64_t mask) = 0;

 protected:
  struct SocketEntry {
    explicit SocketEntry(ZenSocketListener* listener) : listener(listener) {}

    ZenSocketListener* listener;
    uint64_t events = 0;  // found by the last wait
    bool active = true;   // false once the listener's removal has been deferred
  };

  // The longest wait of one pass; a change of registrations or a stop wakes the wait earlier.
  static constexpr int kWaitTimeoutMs = 100;

  ZenSocketEventManager();

  // Notifications of the variant, called under managerLock.
  virtual void onDescriptorAdded(int descriptor, uint64_t mask) = 0;
  virtual void onDescriptorRemoved(int descriptor) = 0;
  virtual void onDescriptorPurged(int descriptor) = 0;
  virtual void onPurgeDone() = 0;
  // Interrupts a wait in progress, so that it starts again with the current registrations.
  virtual void wakeUp();
  // Calls the listener of each active entry in order, on the manager's thread without managerLock, then
  // clears dispatching, which the pass set under managerLock with the ready list. Each call is marked in
  // delivering for its length, so that a removal can wait for it.
  virtual void dispatch(const std::vector<SocketEntry*>& ready);
  // One pass: purge, wait up to kWaitTimeoutMs, dispatch what became ready.
  virtual void waitEvents() = 0;

  // Ends the listener's registration, or defers its end during a dispatch; the caller holds managerLock.
  void unregister(ZenSocketListener* listener);
  // Frees the registrations whose removal was deferred; the caller holds managerLock.
  void purge();
  // Forgets a descriptor that is no longer open, which the wait cannot use; the caller holds managerLock.
  void dropDescriptor(int descriptor);
  // Resets the wake-up descriptor after a wait found it readable.
  void consumeWakeUp();
  // Dispatches readyList, whose pass set dispatching under managerLock; an exception is logged and ends
  // the dispatch of the pass.
  void dispatchReady();
  // Logs a failed wait and pauses one wait time-out, so that a lasting failure cannot spin the thread.
  void waitFailed(const char* call, int errorNumber);
  // Stops and joins the thread: a variant's destructor calls it before its members go.
  void stopThread();

  bool dispatching = false;
  std::vector<ZenSocketListener*> pendingRemovals;
  std::map<ZenSocketListener*, int> listenerDescriptors;
  std::map<int, std::unique_ptr<SocketEntry>> descriptorEntries;
  ZenCriticalSection managerLock;
  bool stopRequested = false;

  // Counts the changes of the registrations, so that a wait can tell its results have gone stale.
  uint64_t registrationVersion = 0;
  // Entries of removed listeners that a ready list may still point to; freed by the next purge.
  std::vector<std::unique_ptr<SocketEntry>> retiredEntries;
  // Reused by every pass.
  std::vector<SocketEntry*> readyList;
  // The listener a dispatch is calling and the thread calling it; deliveryEnded tells when the call ends.
  struct Delivery {
    ZenSocketListener* listener = nullptr;
    std::thread::id thread;
  } delivering;
  std::condition_variable_any deliveryEnded;  // with managerLock
  // Raised while a wake-up is pending; none when the wait can only end by its time-out.
  std::optional<ZenWakeDescriptor> wakeDescriptor;

 private:
  // Erases a registration at once and tells the variant.
  void eraseRegistration(std::map<ZenSocketListener*, int>::iterator registration);
};
