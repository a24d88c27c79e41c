#include "ReceivedFileLoader.h"

#include "ThreadName.h"
#include "ZenLog.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The loads running on any loader, counted for the program's exit, which waits for them a while: a load still
// running at exit would meet the program's objects as they go. A thread that waits for a load holds nothing.
class RunningLoads {
 public:
  static RunningLoads& instance() {
    // Never destroyed: a load ending during the exit still reaches it.
    static RunningLoads* const loads = [] {
      auto* made = new RunningLoads;
      std::atexit([] { instance().awaitNone(ReceivedFileLoader::kExitPatience); });
      return made;
    }();
    return *loads;
  }

  void started() {
    std::lock_guard guard(m_lock);
    ++m_count;
  }
  void ended() {
    std::lock_guard guard(m_lock);
    if (--m_count == 0) m_none.notify_all();
  }

 private:
  void awaitNone(std::chrono::milliseconds patience) {
    std::unique_lock guard(m_lock);
    if (!m_none.wait_for(guard, patience, [this] { return m_count == 0; })) {
      ZENLOG(ZEN_LOG_WARNING, "Received files: %d loads still running at exit", m_count);
    }
  }

  std::mutex m_lock;
  std::condition_variable m_none;
  int m_count = 0;
};

}  // namespace

// What the loader and its threads share: the threads keep it once the loader has gone.
struct ReceivedFileLoader::Shared {
  struct Waiting {
    std::stop_token stop;
    std::function<void()> work;
  };

  void serve();

  mutable std::mutex lock;
  std::condition_variable changed;
  std::deque<Waiting> waiting;
  int running = 0;
  bool closing = false;
};

ReceivedFileLoader::ReceivedFileLoader(int threads) : m_shared(std::make_shared<Shared>()) {
  RunningLoads::instance();
  for (int index = 0; index < std::max(1, threads); ++index) std::thread([shared = m_shared] { shared->serve(); }).detach();
}

ReceivedFileLoader::~ReceivedFileLoader() {
  std::deque<Shared::Waiting> dropped;
  {
    std::lock_guard guard(m_shared->lock);
    m_shared->closing = true;
    dropped.swap(m_shared->waiting);
  }
  m_shared->changed.notify_all();
}

void ReceivedFileLoader::load(std::stop_token stop, std::function<void()> work) {
  {
    std::lock_guard guard(m_shared->lock);
    std::erase_if(m_shared->waiting, [](const Shared::Waiting& waiting) { return waiting.stop.stop_requested(); });
    m_shared->waiting.push_back({std::move(stop), std::move(work)});
  }
  m_shared->changed.notify_one();
}

size_t ReceivedFileLoader::waiting() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->waiting.size();
}

bool ReceivedFileLoader::idle() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->waiting.empty() && m_shared->running == 0;
}

void ReceivedFileLoader::Shared::serve() {
  platform::nameCurrentThread("received loader");
  std::unique_lock guard(lock);
  for (;;) {
    changed.wait(guard, [this] { return closing || !waiting.empty(); });
    if (closing) return;
    Waiting next = std::move(waiting.front());
    waiting.pop_front();
    if (next.stop.stop_requested()) continue;
    ++running;
    guard.unlock();
    RunningLoads::instance().started();
    try {
      next.work();
    } catch (const std::exception& failure) {
      ZENLOG(ZEN_LOG_ERROR, "Received files: a load failed: %s", failure.what());
    } catch (...) {
      ZENLOG(ZEN_LOG_ERROR, "Received files: a load failed");
    }
    // What the load held goes before the next one starts.
    next = {};
    RunningLoads::instance().ended();
    guard.lock();
    --running;
  }
}
