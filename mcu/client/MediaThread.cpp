#include "MediaThread.h"

#include "ClockSource.h"
#include "VisioClientPrivate.h"
#include "ZenLog.h"

namespace {

constexpr std::chrono::milliseconds kAudioSendPeriod{10};
constexpr std::chrono::milliseconds kVideoCompressPause{20};
constexpr std::chrono::milliseconds kAudioCompressPause{5};
constexpr std::chrono::milliseconds kVideoUncompressPause{50};
constexpr std::chrono::milliseconds kAudioUncompressPause{10};

}  // namespace

void MediaThread::startIfIdle() {
  std::lock_guard<std::mutex> guard(controlLock);
  if (active) return;
  active = start();
}

void MediaThread::stop() {
  std::unique_lock<std::mutex> guard(controlLock);
  stopFlag = true;
  bodyEnded.wait(guard, [this] { return !active; });
  join();
  stopFlag = false;
}

void MediaThread::begin(const char* threadName, const char* role) {
  SetThreadName(threadName);
  ZENLOG(ZEN_LOG_INFO, "Start %s thread %s", role, medium());
}

void MediaThread::finish(const char* role) {
  ZENLOG(ZEN_LOG_INFO, "End %s thread %s", role, medium());
  std::lock_guard<std::mutex> guard(controlLock);
  stopFlag = false;
  active = false;
  bodyEnded.notify_all();
}

void MediaThread::sleepFor(std::chrono::milliseconds period) {
  const platform::ClockSource& clock = platform::monotonicClock();
  clock.sleepUntil(clock.now() + period);
}

SendThread::~SendThread() { stop(); }

std::chrono::milliseconds SendThread::periodFor(bool video, uint32_t framesPerSecond) {
  if (!video) return kAudioSendPeriod;
  return std::chrono::milliseconds(framesPerSecond == 0 ? 0 : 1000 / framesPerSecond);
}

void SendThread::run() {
  begin(video ? "SendVideoThread" : "SendAudioThread", "send");
  sentCount = 0;
  elapsedSeconds = 0;
  const std::chrono::milliseconds period = periodFor(video, owner.getSessionFrameRate());
  const uint64_t startSecond = platform::monotonicClock().wholeSeconds();
  while (!isStopping()) {
    sleepFor(period);
    if (video ? owner.sendVideoBuffer() : owner.sendAudioBuffer()) ++sentCount;
    elapsedSeconds = platform::monotonicClock().wholeSeconds() - startSecond;
  }
  finish("send");
}

CompressThread::~CompressThread() { stop(); }

void CompressThread::run() {
  begin(video ? "CompressVideoThread" : "CompressAudioThread", "compress");
  if (!(video ? owner.setupVideoCompressCodec() : owner.setupAudioCompressCodec())) requestStop();
  while (!isStopping()) {
    while (!isStopping() && (video ? owner.compressVideoBuffer() : owner.compressAudioBuffer())) {
    }
    sleepFor(video ? kVideoCompressPause : kAudioCompressPause);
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
    sleepFor(video ? kVideoUncompressPause : kAudioUncompressPause);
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
