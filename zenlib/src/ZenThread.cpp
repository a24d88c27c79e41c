#include "ZenThread.h"

#include "ZenException.h"
#include "ZenLog.h"

#include <pthread.h>

#include <exception>
#include <system_error>

namespace {

constexpr uint32_t kStartTimeoutMs = 2000;
// Linux thread names hold 15 bytes plus the terminating zero.
constexpr size_t kSystemNameLength = 15;

}  // namespace

#ifdef VISIO_TEST_SEAMS
// The test kit's thread start gate, which holds a thread's beginning past start's wait as a loaded machine may.
void zenThreadBeforeBeginForTesting();
#endif

ZenThread::ZenThread() = default;

ZenThread::~ZenThread() {
  if (!handle.joinable()) return;
  if (handle.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own body: the thread must not touch the object again.
    destroyedFlag->destroyed = true;
    destroyedFlag->name = std::move(name);
    handle.detach();
  } else {
    handle.join();
  }
}

bool ZenThread::start() {
  // Held until this function is done with the object; the body, which may destroy it, waits for that.
  std::lock_guard<std::mutex> guard(startLock);
  // Never joined here: a thread that has not begun yet waits for this lock.
  if (state != State::kIdle) return false;
  // Replacing the handle of an ended thread without a join would leak the thread's resources; it has returned
  // from its body, so the join is brief.
  if (handle.joinable()) handle.join();
  state = State::kStarted;
  try {
    handle = std::thread(&ZenThread::thread_listener, this);
  } catch (const std::system_error&) {
    state = State::kIdle;
    return false;
  }
  try {
    started.wait(kStartTimeoutMs);
  } catch (const ZenException&) {
    // A slow start is not a failure: the thread exists.
  }
  return true;
}

bool ZenThread::join() {
  if (!handle.joinable()) return false;
  // Whether it has begun or not: a thread that begins late still runs its body on this object.
  if (handle.get_id() != std::this_thread::get_id()) handle.join();
  return true;
}

void ZenThread::SetThreadName(const std::string& threadName) {
  name = threadName;
  const std::string systemName = threadName.substr(0, kSystemNameLength);
  if (pthread_setname_np(pthread_self(), systemName.c_str()) != 0)
    ZENLOG(ZEN_LOG_ERROR, "Unable to set name '%s' for thread", threadName.c_str());
}

void ZenThread::thread_listener(ZenThread* self) {
#ifdef VISIO_TEST_SEAMS
  zenThreadBeforeBeginForTesting();
#endif
  ExitState exitState;
  self->destroyedFlag = &exitState;
  self->state = State::kRunning;
  self->started.set();
  { std::lock_guard<std::mutex> startDone(self->startLock); }

  try {
    self->run();
  } catch (const std::exception& error) {
    const std::string& name = exitState.destroyed ? exitState.name : self->name;
    ZENLOG(ZEN_LOG_ERROR, "Exception catched from %s thread: %s", name.c_str(), error.what());
  } catch (...) {
    const std::string& name = exitState.destroyed ? exitState.name : self->name;
    ZENLOG(ZEN_LOG_ERROR, "Unknown exception catched from %s thread", name.c_str());
  }

  if (exitState.destroyed) return;
  self->state = State::kIdle;
}
