#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class VisioClient;

namespace consultation {

// The application's camera and microphone: SyntheticVideo frames at about 15 a second, each only while the client's
// video input is not busy, and SyntheticAudio chunks of 10 ms, into the client's input buffers. Until the media
// are joined the client lends no region and nothing is counted.
class CaptureThread {
 public:
  explicit CaptureThread(VisioClient& client);
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  void stop();
  uint32_t framesSent() const;
  uint64_t audioChunksSent() const;
  // When each frame went to the client, by its counter.
  std::map<uint16_t, std::chrono::steady_clock::time_point> frameTimes() const;

 private:
  static constexpr std::chrono::milliseconds kAudioPeriod{10};
  static constexpr std::chrono::microseconds kFramePeriod{1000000 / 15};

  void run();
  void captureFrame();
  void captureAudio();

  VisioClient& client;
  mutable std::mutex lock;
  std::condition_variable stopped;
  bool stopping = false;
  uint32_t frames = 0;
  uint64_t chunks = 0;
  std::map<uint16_t, std::chrono::steady_clock::time_point> sentAt;
  std::thread thread;
};

}  // namespace consultation
