#pragma once

#include "Runnable.h"
#include "ZenEvent.h"

#include <atomic>
#include <cstdint>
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
  // has not signalled in time. False, with nothing started, when the system refuses a thread or while a thread of
  // this object is alive: a body runs once at a time. A thread of this object that has ended is joined first.
  bool start();

  // Waits for the thread of this object, begun or not, and forgets it: true when there was one. A thread
  // that start created may begin after start returned; its object must outlive it all the same. Called on the
  // object's own thread, it cannot wait and only tells that the thread exists.
  bool join();

  // True from the moment the thread begins until its body has returned. Not whether a thread exists: one that
  // start created may not have begun yet, so a stop decides on its own state and joins.
  bool isRunning() const { return state == State::kRunning; }
  // True from the moment start created the thread, begun or not, until its body has returned: whether a start
  // now would be refused. What a caller that restarts an ended thread asks.
  bool isAlive() const { return state != State::kIdle; }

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
  // One value, so that a body's end is seen at once as neither running nor alive.
  enum class State : uint8_t { kIdle, kStarted, kRunning };
  std::atomic<State> state{State::kIdle};
  ZenEvent started;
  std::mutex startLock;  // held by start; the body begins only once start no longer uses the object
  ExitState* destroyedFlag = nullptr;
  std::string name = "unnamed";
};
