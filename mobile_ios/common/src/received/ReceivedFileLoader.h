#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

// Loads received files on a fixed number of threads of its own, in the order asked: however many loads are asked
// for, no more run at once, so that what they hold is bounded. A load whose stop was asked for before a thread took
// it never runs, and is dropped when the next load is asked for. Going, the loader drops what waits and returns at
// once: the loads still running, which their owners will have stopped, end on its threads in the background, each
// within one bounded step, and the threads end with them. The program's exit waits for such loads, at most
// kExitPatience. A load that throws is logged, and the thread goes on to the next.
class ReceivedFileLoader {
 public:
  // A load ends within one step of its stop (a chunk read, a row decoded, a helper ended): far less than this.
  static constexpr std::chrono::seconds kExitPatience{2};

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
  struct Shared;

  std::shared_ptr<Shared> m_shared;
};
