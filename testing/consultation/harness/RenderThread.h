#pragma once

#include "DecodedFrame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class VisioClient;

namespace consultation {

// A picture the client decoded at output position 0, as the render thread read it.
struct RenderedFrame {
  uint64_t length = 0;
  // Read from the picture's blocks; none when unreadable.
  std::optional<uint16_t> counter;
  // Luma PSNR in dB against the source frame of the counter.
  std::optional<double> psnr;
  // For a picture far from its source: the nearby source frame its scene is closest to, which tells a picture of
  // another frame's scene from a spoilt one.
  std::optional<DecodedFrame::SceneMatch> closestScene;
  // An H.264 stream's NAL unit types, in order.
  std::vector<uint8_t> nalTypes;
  std::chrono::steady_clock::time_point time;
};

// The application's video view and loudspeaker: every 10 ms it takes the frames of position 0 (24-bit R G B
// pictures in format 12, read for their counter; the H.264 stream with start codes in format 20, read for its NAL
// unit types) and 10 ms chunks of the decoded PCM at 44100 Hz.
class RenderThread {
 public:
  RenderThread(VisioClient& client, int32_t videoFormat);
  ~RenderThread();
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  void stop();
  std::vector<RenderedFrame> frames() const;
  std::vector<int16_t> audio() const;
  // How many pictures and samples were kept so far, without copying them.
  size_t pictureCount() const;
  size_t sampleCount() const;
  // Ignores what arrives from now on (true) or keeps it again (false).
  void setAudioIgnored(bool ignored);
  // Samples that arrived while ignored.
  uint64_t ignoredSamples() const;

 private:
  static constexpr std::chrono::milliseconds kPeriod{10};

  void run();
  void renderVideo();
  void renderAudio();

  VisioClient& client;
  const int32_t videoFormat;
  mutable std::mutex lock;
  std::condition_variable stopped;
  bool stopping = false;
  bool audioIgnored = false;
  uint64_t ignored = 0;
  std::vector<RenderedFrame> rendered;
  std::vector<int16_t> samples;
  std::thread thread;
};

}  // namespace consultation
