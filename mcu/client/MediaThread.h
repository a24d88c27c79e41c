#pragma once

#include "ClockSource.h"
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
  // Tells the thread that input was queued, so that a wait for input ends at once.
  void wake();
  // Sets the stop flag, ends the thread's wait and joins a running thread; nothing when it is idle.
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
  // Waits until the monotonic clock reaches the deadline or a stop is asked; with forInput, also until input is
  // queued (a wake since the last wait counts).
  void waitUntil(platform::ClockSource::Duration deadline, bool forInput);

  VisioClientPrivate& owner;
  const bool video;

 private:
  // Start and stop one at a time: the thread object's own start and join are not safe against each other.
  std::mutex controlLock;
  std::condition_variable bodyEnded;
  // From a start until the body has finished, so that a stop also waits for a body that has not begun yet.
  bool active = false;
  std::atomic<bool> stopFlag{false};
  std::mutex waitLock;
  std::condition_variable_any waitEnded;
  bool inputQueued = false;
};

// Hands encoded packets to the media filter, one per period (a frame interval for video, 10 ms for audio), the
// periods counted from its start on the monotonic clock: a wake-up that comes late sends the packets of every
// period it missed, so a late loop leaves no backlog.
class SendThread : public MediaThread {
 public:
  using MediaThread::MediaThread;
  ~SendThread() override;

  // The video period at a frame rate: 1000 / rate ms, 0 at rate 0; audio is always 10 ms.
  static std::chrono::milliseconds periodFor(bool video, uint32_t framesPerSecond);
  // The packets due at a wake-up at `now` for a schedule whose next send was at `deadline`: none before it, else one
  // for each period end passed, and the deadline moves to the first period end after `now`. A period of 0 sends
  // one packet a wake-up.
  static uint64_t takeDuePeriods(platform::ClockSource::Duration now, platform::ClockSource::Duration& deadline,
                                 std::chrono::milliseconds period);

  uint64_t getSentCount() const { return sentCount; }
  // Whole seconds of the monotonic clock since the thread started.
  uint64_t getElapsedSeconds() const { return elapsedSeconds; }

 protected:
  void run() override;

 private:
  std::atomic<uint64_t> sentCount{0};
  std::atomic<uint64_t> elapsedSeconds{0};
};

// Sets up its medium's encoder, encodes every queued input, waiting for more when the queue is empty (at most its
// pause), then ends the codec.
class CompressThread : public MediaThread {
 public:
  using MediaThread::MediaThread;
  ~CompressThread() override;

 protected:
  void run() override;
};

// Sets up its medium's decoders, decodes every queued packet, waiting for more when the queues are empty (at most
// its pause), then ends them.
class UncompressThread : public MediaThread {
 public:
  using MediaThread::MediaThread;
  ~UncompressThread() override;

 protected:
  void run() override;
};
