#pragma once

#include "ZenThread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

// What the reader hands its frames to: the in-call screen. Every call comes on the reader's thread.
class RemoteVideoDisplay {
 public:
  virtual ~RemoteVideoDisplay() = default;
  // The bytes stay valid for the call only.
  virtual void receiveVideoBuffer(const uint8_t* bytes, size_t size, int position) = 0;
  // A remote video position became active.
  virtual void updateVideoPreviews() = 0;
  // A pass fetched at least one frame.
  virtual void updateAllImages() = 0;
};

// Fetches the remote videos: every pass takes at most one frame of each of the conference client's four output
// positions, copies it out so the output buffer is released before the display sees it, and hands it on.
class VideoReceiveThread : public ZenThread {
 public:
  static constexpr int32_t kOutputPositions = 4;
  static constexpr std::chrono::milliseconds kPassPeriod{10};

  // The display must outlive the thread's body: its owner stops and joins the thread first.
  explicit VideoReceiveThread(RemoteVideoDisplay& display);
  // Stops the body and waits for it.
  ~VideoReceiveThread() override;

  // Starts a body with the stop flag cleared; the flag is cleared before the thread exists, so a stop asked right
  // after the start still ends it.
  bool startReading();
  // The body ends after its current pass.
  void stop() { m_stop = true; }

  void run() override;

 private:
  RemoteVideoDisplay& m_display;
  std::atomic<bool> m_stop{false};
};
