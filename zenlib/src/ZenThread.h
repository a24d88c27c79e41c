#pragma once

#include "Runnable.h"
#include "ZenEvent.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// A named thread object: a subclass supplies run(), whose first act is to call SetThreadName. The owner
// makes the body return (by the subclass's own stop flag) before destroying the object, since the
// destructor waits for the thread. A body may also delete its own object; the thread then ends on its own.
class ZenThread : public Runnable {
 public:
  ZenThread();
  ~ZenThread() override;
  ZenThread(const ZenThread&) = delete;
  ZenThread& operator=(const ZenThread&) = delete;

  // Creates the thread and waits up to 2000 ms for it to begin; true once the thread exists, even if it
  // has not signalled in time. A thread of this object that has ended is joined first.
  bool start();

  // Waits for a running thread and forgets it (true); otherwise tells, without waiting, whether a thread
  // of this object exists.
  bool join();

  // True from the moment the thread begins until its body has returned.
  bool isRunning() const { return running; }

  // Keeps the name for logs and names the calling thread; the system gets the first 15 bytes.
  void SetThreadName(const std::string& threadName);

 private:
  // Lives on the running thread's stack, so the thread can tell that its object was destroyed under it.
  struct ExitState {
    bool destroyed = false;
    std::string name;  // the object's name, moved here when the object is destroyed from its own thread
  };

  static void thread_listener(ZenThread* self);

  std::thread handle;
  std::atomic<bool> running{false};
  ZenEvent started;
  std::mutex startLock;  // held by start; the body begins only once start no longer uses the object
  ExitState* destroyedFlag = nullptr;
  std::string name = "unnamed";
};
