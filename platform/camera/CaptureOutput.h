#pragma once

#include "CaptureDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class VideoOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

// The link between a session's camera and one of its outputs.
class CaptureConnection {
 public:
  // Whether a camera feeds the connection: the output belongs to a session that has an input.
  bool hasVideoInputPort() const { return videoInput; }
  void setVideoOrientation(VideoOrientation orientation) { videoOrientation = orientation; }
  VideoOrientation orientation() const { return videoOrientation; }

 private:
  friend class CaptureOutput;
  std::atomic<bool> videoInput{false};
  std::atomic<VideoOrientation> videoOrientation{VideoOrientation::Portrait};
};

// An output of a capture session, with its one connection.
class CaptureOutput {
 public:
  CaptureOutput() = default;
  virtual ~CaptureOutput() = default;
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

  std::vector<std::shared_ptr<CaptureConnection>> connections() const { return {outputConnection}; }
  const std::shared_ptr<CaptureConnection>& connection() const { return outputConnection; }

  // Called by the session when its camera changes; none when it has no input.
  void attachDevice(std::shared_ptr<CaptureDevice> device);
  std::shared_ptr<CaptureDevice> device() const;

 private:
  const std::shared_ptr<CaptureConnection> outputConnection = std::make_shared<CaptureConnection>();
  mutable std::mutex lock;
  std::shared_ptr<CaptureDevice> attachedDevice;
};

}  // namespace platform
