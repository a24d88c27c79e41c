#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// The clock of the virtual audio device: a thread that runs a slice every period, at absolute deadlines on the
// project's monotonic clock counted from the start, so a late slice does not shift the ones after it.
class AudioIoThread {
 public:
  using Slice = std::function<void()>;

  explicit AudioIoThread(std::string name) : threadName(std::move(name)) {}
  // Stops the thread; never from one of its own slices.
  ~AudioIoThread();
  AudioIoThread(const AudioIoThread&) = delete;
  AudioIoThread& operator=(const AudioIoThread&) = delete;

  // The first slice runs one period after the call. Nothing happens while running.
  void start(std::chrono::nanoseconds period, Slice slice);
  // Returns once no slice runs or will start. Called from a slice, it returns at once and the thread ends when
  // that slice returns.
  void stop();
  bool isRunning() const;

  // The device threads alive in the process.
  static int liveThreads();

 private:
  void run(std::chrono::nanoseconds start, std::chrono::nanoseconds period, const Slice& slice);

  const std::string threadName;
  // Held by the callers of start and stop from outside the thread, so that one joins it at a time.
  std::mutex controlLock;
  mutable std::mutex lock;
  std::condition_variable_any wake;
  bool stopping = false;
  std::thread worker;
};

}  // namespace platform
