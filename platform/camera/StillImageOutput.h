#pragma once

#include "CaptureOutput.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Still photos as JPEG at the photo size, in the outcome CameraControl sets.
class StillImageOutput : public CaptureOutput, public std::enable_shared_from_this<StillImageOutput> {
 public:
  // The JPEG data, or none with the error's description, or none without any.
  using Completion = std::function<void(std::optional<std::vector<uint8_t>> jpeg, std::optional<std::string> error)>;

  static std::shared_ptr<StillImageOutput> create() { return std::shared_ptr<StillImageOutput>(new StillImageOutput); }

  // Runs the completion on the global concurrent queue; a connection without a camera gives an error.
  void captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection, Completion completion);

 private:
  StillImageOutput() = default;
};

}  // namespace platform
