#pragma once

#include "CaptureDevice.h"
#include "CaptureOutput.h"
#include "RgbImage.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class PixelBuffer;

inline constexpr const char* kSessionPresetHigh = "high";
inline constexpr const char* kSessionPreset640x480 = "640x480";
inline constexpr const char* kSessionPresetPhoto = "photo";

// Runs the synthetic camera of its input: while running, a thread makes a frame every active minimum frame
// duration of the camera, at absolute deadlines on the project's monotonic clock, and hands it to the video
// data outputs.
class CaptureSession {
 public:
  CaptureSession() = default;
  // Stops the session.
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // One input per session; none while CameraControl refuses inputs.
  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  void addInput(std::shared_ptr<CaptureDeviceInput> input);
  void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

  bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
  void addOutput(std::shared_ptr<CaptureOutput> output);
  std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

  // "high" (1280 x 720 frames, the default), "640x480", or "photo" (640 x 480 frames while stills are taken).
  bool canSetSessionPreset(const std::string& preset) const;
  void setSessionPreset(const std::string& preset);
  std::string sessionPreset() const;
  void beginConfiguration() {}
  void commitConfiguration() {}

  void startRunning();
  // Returns once the frame thread has ended and no output delegate call runs or will start (a call in progress
  // on the calling thread itself excepted).
  void stopRunning();
  bool isRunning() const;

  // The latest frame as RGB, for the preview; none before the first frame.
  std::optional<RgbImage> latestFrameImage() const;

 private:
  void run(std::chrono::nanoseconds start);
  void makeFrame(const std::shared_ptr<CaptureDevice>& camera, std::chrono::nanoseconds time);

  mutable std::mutex lock;
  std::condition_variable_any wake;
  std::shared_ptr<CaptureDeviceInput> input;
  std::vector<std::shared_ptr<CaptureOutput>> sessionOutputs;
  std::string preset = kSessionPresetHigh;
  bool running = false;
  bool stopping = false;
  std::thread frameThread;
  uint16_t framesMade = 0;
  std::shared_ptr<const PixelBuffer> latestFrame;
};

}  // namespace platform
