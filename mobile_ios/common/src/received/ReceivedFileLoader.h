#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

// Loads received files on a fixed number of threads of its own, in the order asked: however many loads are asked
// for, no more run at once, so that what they hold is bounded. A load whose stop was asked for before a thread took
// it never runs, and is dropped when the next load is asked for. Going, the loader drops what waits and waits for
// the loads running, which their owners will have stopped.
class ReceivedFileLoader {
 public:
  explicit ReceivedFileLoader(int threads = 1);
  ~ReceivedFileLoader();
  ReceivedFileLoader(const ReceivedFileLoader&) = delete;
  ReceivedFileLoader& operator=(const ReceivedFileLoader&) = delete;

  // From any thread. The load runs on one of the loader's threads unless stop was asked of it first.
  void load(std::stop_token stop, std::function<void()> work);
  // The loads waiting for a thread, those stopped among them until they are dropped.
  size_t waiting() const;
  // True when no load runs or waits.
  bool idle() const;

 private:
  struct Waiting {
    std::stop_token stop;
    std::function<void()> work;
  };

  void serve();

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Waiting> m_waiting;
  int m_running = 0;
  bool m_closing = false;
  std::vector<std::thread> m_threads;
};
