/*
 * Runs the client's media loops: sending on a fixed schedule, and compressing or uncompressing
 * whenever input is queued. The owner starts a thread with startIfIdle() and ends it with stop();
 * each run() announces itself with begin(), works until it is told to stop, and calls finish()
 * last. controlLock covers starting and ending, while waitLock covers the flags that end a wait
 * early. The codec threads drain their input completely between waits, because several wake()
 * calls can merge into one.
 */
#include "MediaThread.h"

#include "VisioClientPrivate.h"
#include "ZenLog.h"

namespace {

constexpr std::chrono::milliseconds kAudioSendPeriod{10};
// These four are upper limits on a pause, since wake() cuts it short.
constexpr std::chrono::milliseconds kVideoCompressPause{20};
constexpr std::chrono::milliseconds kAudioCompressPause{5};
constexpr std::chrono::milliseconds kVideoUncompressPause{50};
constexpr std::chrono::milliseconds kAudioUncompressPause{10};

}  // namespace

// Holding controlLock across start() makes a body that ends at once wait in finish(), so its
// active = false cannot be overwritten by the assignment here.
void MediaThread::startIfIdle() {
  std::lock_guard<std::mutex> guard(controlLock);
  if (active) return;
  active = start();
}

// The flag stays set until a wait for input consumes it, so a wake that arrives while the thread
// is working is not lost.
void MediaThread::wake() {
  {
    std::lock_guard<std::mutex> guard(waitLock);
    inputQueued = true;
  }
  waitEnded.notify_all();
}

// Blocks until the body has ended, so the thread's own body must not call it. The wait releases
// controlLock, which finish() needs in order to clear active.
void MediaThread::stop() {
  std::unique_lock<std::mutex> guard(controlLock);
  {
    // Under the wait's lock, so a thread about to wait sees the flag or gets the notification.
    std::lock_guard<std::mutex> waiting(waitLock);
    stopFlag = true;
  }
  waitEnded.notify_all();
  bodyEnded.wait(guard, [this] { return !active; });
  join();
  // Stopping an idle thread also sets the flag; left set, it would end the next run immediately.
  stopFlag = false;
}

void MediaThread::begin(const char* threadName, const char* role) {
  SetThreadName(threadName);
  ZENLOG(ZEN_LOG_INFO, "Start %s thread %s", role, medium());
}

// Must be the last step of run(), as stop() goes on to join once active is false. Clearing
// stopFlag lets a thread that ended by its own request be started again.
void MediaThread::finish(const char* role) {
  ZENLOG(ZEN_LOG_INFO, "End %s thread %s", role, medium());
  std::lock_guard<std::mutex> guard(controlLock);
  stopFlag = false;
  active = false;
  bodyEnded.notify_all();
}

// The deadline is a point in time, not a length, so the loop can resume after a spurious wakeup
// without waiting longer.
void MediaThread::waitUntil(platform::ClockSource::Duration deadline, bool forInput) {
  std::unique_lock<std::mutex> guard(waitLock);
  while (!stopFlag && !(forInput && inputQueued) && platform::monotonicClock().now() < deadline) {
    platform::monotonicClock().waitUntil(waitEnded, guard, deadline);
  }
  if (forInput) inputQueued = false;
}

SendThread::~SendThread() { stop(); }

// Whole milliseconds: 30 frames per second gives 33 ms. A rate of 0, or above 1000, gives a zero
// period.
std::chrono::milliseconds SendThread::periodFor(bool video, uint32_t framesPerSecond) {
  if (!video) return kAudioSendPeriod;
  return std::chrono::milliseconds(framesPerSecond == 0 ? 0 : 1000 / framesPerSecond);
}

// Returns how many periods have fallen due and moves the deadline past now in whole periods, so
// the schedule does not drift. With deadline 100, period 10 and now 125, two were missed: it
// returns 3 and the deadline becomes 130. A zero period is handled first because it cannot be
// divided by.
uint64_t SendThread::takeDuePeriods(platform::ClockSource::Duration now, platform::ClockSource::Duration& deadline,
                                    std::chrono::milliseconds period) {
  if (period == std::chrono::milliseconds::zero()) {
    deadline = now;
    return 1;
  }
  if (now < deadline) return 0;
  const uint64_t missed = static_cast<uint64_t>((now - deadline) / period);
  deadline += period * (missed + 1);
  return missed + 1;
}

void SendThread::run() {
  // The schedule starts before the thread shows its name, so whoever sees the thread knows its start.
  const std::chrono::milliseconds period = periodFor(video, owner.getSessionFrameRate());
  platform::ClockSource::Duration deadline = platform::monotonicClock().now() + period;
  const uint64_t startSecond = platform::monotonicClock().wholeSeconds();
  begin(video ? "SendVideoThread" : "SendAudioThread", "send");
  sentCount = 0;
  elapsedSeconds = 0;
  while (!isStopping()) {
    waitUntil(deadline, false);
    const uint64_t due = takeDuePeriods(platform::monotonicClock().now(), deadline, period);
    for (uint64_t packet = 0; packet < due && !isStopping(); ++packet) {
      // The deadline has already moved on, so periods left over when a send returns false are
      // dropped, not made up later.
      if (!(video ? owner.sendVideoBuffer() : owner.sendAudioBuffer())) break;
      ++sentCount;
    }
    elapsedSeconds = platform::monotonicClock().wholeSeconds() - startSecond;
  }
  finish("send");
}

CompressThread::~CompressThread() { stop(); }

void CompressThread::run() {
  begin(video ? "CompressVideoThread" : "CompressAudioThread", "compress");
  // Requesting a stop instead of returning keeps the path through the codec's end call and
  // finish().
  if (!(video ? owner.setupVideoCompressCodec() : owner.setupAudioCompressCodec())) requestStop();
  while (!isStopping()) {
    while (!isStopping() && (video ? owner.compressVideoBuffer() : owner.compressAudioBuffer())) {
    }
    waitUntil(platform::monotonicClock().now() + (video ? kVideoCompressPause : kAudioCompressPause), true);
  }
  if (video) {
    owner.endVideoCompressCodec();
  } else {
    owner.endAudioCompressCodec();
  }
  finish("compress");
}

UncompressThread::~UncompressThread() { stop(); }

void UncompressThread::run() {
  begin(video ? "UncompressVideoThread" : "UncompressAudioThread", "uncompress");
  if (video) {
    bool ready = true;
    // Every position is set up, even after one failed.
    for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
      // The setup call stands left of && so that an earlier failure cannot short-circuit it.
      ready = owner.setupVideoDecompressCodec(position) && ready;
    }
    if (!ready) requestStop();
  } else if (!owner.setupAudioDecompressCodec()) {
    requestStop();
  }
  while (!isStopping()) {
    if (video) {
      for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
        while (!isStopping() && owner.uncompressVideoBuffer(position)) {
        }
      }
    } else {
      while (!isStopping() && owner.uncompressAudioBuffer()) {
      }
    }
    waitUntil(platform::monotonicClock().now() + (video ? kVideoUncompressPause : kAudioUncompressPause), true);
  }
  if (video) {
    for (int32_t position = 0; position < VisioClientPrivate::kVideoPositions; ++position) {
      owner.endVideoDecompressCodec(position);
    }
  } else {
    owner.endAudioDecompressCodec();
  }
  finish("uncompress");
}
