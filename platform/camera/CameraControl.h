#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class CaptureDevicePosition { Back, Front };

class CaptureDevice;

// One camera of the synthetic device set.
struct CameraSpec {
  CaptureDevicePosition position;
  bool hasFlash = false;
  bool hasTorch = false;
};

// What the next still captures give.
enum class StillOutcome { Image, Error, Nothing };

// The test control of the synthetic camera: which cameras exist and which step fails. Process-wide, like the
// cameras themselves; reset() restores the defaults (a back camera with flash and torch, a front camera without).
class CameraControl {
 public:
  static void reset();

  // Makes new devices (reset() too); devices handed out earlier keep working but are no longer listed.
  static void setCameras(std::vector<CameraSpec> cameras);
  // The devices, back before front.
  static std::vector<std::shared_ptr<CaptureDevice>> devices();

  // Creating a device input fails with this description; none lets it succeed.
  static void setDeviceInputError(std::optional<std::string> description);
  static std::optional<std::string> deviceInputError();
  // The session refuses every input.
  static void setInputRefused(bool refused);
  static bool inputRefused();
  // Locking a device for configuration fails with this description.
  static void setLockError(std::optional<std::string> description);
  static std::optional<std::string> lockError();
  // Locking a frame's base address fails.
  static void setPixelBufferLockFails(bool fails);
  static bool pixelBufferLockFails();

  // The row size of both planes of video frames; 0 (the default) means the width, without padding. A size below
  // the width counts as the width.
  static void setBytesPerRow(size_t bytes);
  static size_t bytesPerRow();

  // The size of still photos, 2592 x 1944 by default.
  static void setPhotoSize(int width, int height);
  static std::pair<int, int> photoSize();
  // The outcome of the next stills, with the error's description for StillOutcome::Error.
  static void setStillOutcome(StillOutcome outcome, std::string errorDescription = {});
  static std::pair<StillOutcome, std::string> stillOutcome();
};

}  // namespace platform
