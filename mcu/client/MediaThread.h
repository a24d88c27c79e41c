#pragma once

#include "ZenThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class VisioClientPrivate;

// A media thread of the client core for one medium (video or audio): started on demand, stopped by its flag and
// joined; its body clears the flag before it returns, so the object can be started again.
class MediaThread : public ZenThread {
 public:
  MediaThread(VisioClientPrivate& owner, bool video) : owner(owner), video(video) {}

  // Starts the thread unless it runs.
  void startIfIdle();
  // Sets the stop flag and joins a running thread; nothing when it is idle.
  void stop();
  bool isVideo() const { return video; }

 protected:
  bool isStopping() const { return stopFlag; }
  void requestStop() { stopFlag = true; }
  // Names the thread and logs its start ("Start <role> thread video").
  void begin(const char* threadName, const char* role);
  // Logs the end and clears the stop flag.
  void finish(const char* role);
  const char* medium() const { return video ? "video" : "audio"; }
  static void sleepFor(std::chrono::milliseconds period);

  VisioClientPrivate& owner;
  const bool video;

 private:
  // Start and stop one at a time: the thread object's own start and join are not safe against each other.
  std::mutex controlLock;
  std::condition_variable bodyEnded;
  // From a start until the body has finished, so that a stop also waits for a body that has not begun yet.
  bool active = false;
  std::atomic<bool> stopFlag{false};
};

// Hands encoded packets to the media filter, one per period: a frame interval for video, 10 ms for audio.
class SendThread : public MediaThread {
 public:
  using MediaThread::MediaThread;
  ~SendThread() override;

  // The video period at a frame rate: 1000 / rate ms, 0 at rate 0; audio is always 10 ms.
  static std::chrono::milliseconds periodFor(bool video, uint32_t framesPerSecond);

  uint64_t getSentCount() const { return sentCount; }
  // Whole seconds of the monotonic clock since the thread started.
  uint64_t getElapsedSeconds() const { return elapsedSeconds; }

 protected:
  void run() override;

 private:
  std::atomic<uint64_t> sentCount{0};
  std::atomic<uint64_t> elapsedSeconds{0};
};

// Sets up its medium's encoder, encodes every queued input, pausing when the queue is empty, then ends the codec.
class CompressThread : public MediaThread {
 public:
  using MediaThread::MediaThread;
  ~CompressThread() override;

 protected:
  void run() override;
};

// Sets up its medium's decoders, decodes every queued packet, pausing when the queues are empty, then ends them.
class UncompressThread : public MediaThread {
 public:
  using MediaThread::MediaThread;
  ~UncompressThread() override;

 protected:
  void run() override;
};
