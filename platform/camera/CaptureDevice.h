#pragma once

#include "CameraControl.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A time as a fraction of a second: value / timescale seconds.
struct FrameDuration {
  int64_t value = 1;
  int32_t timescale = 30;

  std::chrono::nanoseconds nanoseconds() const {
    return std::chrono::nanoseconds(value * 1'000'000'000 / (timescale > 0 ? timescale : 1));
  }
  bool operator==(const FrameDuration&) const = default;
};

struct FrameRateRange {
  double minFrameRate;
  double maxFrameRate;
  FrameDuration minFrameDuration;
  FrameDuration maxFrameDuration;
};

struct CaptureDeviceFormat {
  std::vector<FrameRateRange> videoSupportedFrameRateRanges;
};

enum class TorchMode { Off, On, Auto };
enum class FlashMode { Off, On, Auto };

// A synthetic camera, as CameraControl describes it.
class CaptureDevice {
 public:
  // The cameras of the device set, back before front.
  static std::vector<std::shared_ptr<CaptureDevice>> devices();
  // The first camera, or none.
  static std::shared_ptr<CaptureDevice> defaultDevice();
  static bool isCameraDeviceAvailable(CaptureDevicePosition position);

  explicit CaptureDevice(const CameraSpec& spec);

  CaptureDevicePosition position() const { return spec.position; }
  bool hasFlash() const { return spec.hasFlash; }
  bool hasTorch() const { return spec.hasTorch; }
  bool isTorchAvailable() const { return spec.hasTorch; }

  // False, with the error's description, when CameraControl makes it fail.
  bool lockForConfiguration(std::string* error = nullptr);
  void unlockForConfiguration();

  // The mode setters take effect only while the device is locked for configuration and has the light.
  void setTorchMode(TorchMode mode);
  TorchMode torchMode() const;
  void setFlashMode(FlashMode mode);
  FlashMode flashMode() const;

  // 2 to 30 frames per second, then 2 to 60.
  const CaptureDeviceFormat& activeFormat() const { return format; }
  // The frame durations take effect only while the device is locked; frames come every minimum duration.
  void setActiveVideoMinFrameDuration(FrameDuration duration);
  void setActiveVideoMaxFrameDuration(FrameDuration duration);
  FrameDuration activeVideoMinFrameDuration() const;
  FrameDuration activeVideoMaxFrameDuration() const;

 private:
  const CameraSpec spec;
  const CaptureDeviceFormat format;
  mutable std::mutex lock;
  bool lockedForConfiguration = false;
  TorchMode torch = TorchMode::Off;
  FlashMode flash = FlashMode::Off;
  FrameDuration minFrameDuration{1, 30};
  FrameDuration maxFrameDuration{1, 30};
};

// A camera as the input of a capture session.
class CaptureDeviceInput {
 public:
  // None, with the error's description, when CameraControl makes it fail.
  static std::shared_ptr<CaptureDeviceInput> create(std::shared_ptr<CaptureDevice> device, std::string* error);

  const std::shared_ptr<CaptureDevice>& device() const { return captureDevice; }

 private:
  explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : captureDevice(std::move(device)) {}

  std::shared_ptr<CaptureDevice> captureDevice;
};

}  // namespace platform
