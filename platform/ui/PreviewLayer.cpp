/*
 * Gives the session's latest frame as the layer's contents, or nothing without a session.
 */
#include "PreviewLayer.h"

namespace ui {

std::optional<platform::RgbImage> PreviewLayer::currentContents() const {
  if (!captureSession) return std::nullopt;
  return captureSession->latestFrameImage();
}

}  // namespace ui
