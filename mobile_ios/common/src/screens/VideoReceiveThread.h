#pragma once

#include "ZenThread.h"

#include <atomic>

class CameraViewController;

// Fetches the remote videos from the conference client for the in-call screen until told to stop.
class VideoReceiveThread : public ZenThread {
 public:
  explicit VideoReceiveThread(CameraViewController& screen) : screen(screen) {}

  void run() override {}

  std::atomic<bool> m_stop{false};

 private:
  CameraViewController& screen;
};
