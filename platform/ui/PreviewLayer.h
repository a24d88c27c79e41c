#pragma once

#include "CaptureSession.h"
#include "Layer.h"

#include <memory>
#include <string>

namespace ui {

// A layer that shows the latest frame of a camera session.
class PreviewLayer : public Layer {
 public:
  explicit PreviewLayer(std::shared_ptr<platform::CaptureSession> session) : captureSession(std::move(session)) {}

  const std::shared_ptr<platform::CaptureSession>& session() const { return captureSession; }
  std::optional<platform::RgbImage> currentContents() const override;

  const std::string& videoGravity() const { return gravity; }
  void setVideoGravity(std::string value) { gravity = std::move(value); }
  // The orientation of the video connection (3: landscape right).
  int videoOrientation() const { return orientation; }
  void setVideoOrientation(int value) { orientation = value; }

 private:
  std::shared_ptr<platform::CaptureSession> captureSession;
  std::string gravity = "resizeAspect";
  int orientation = 1;
};

}  // namespace ui
