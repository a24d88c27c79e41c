/*
 * Judges the connection and camera on the caller's thread, then finishes on the global concurrent
 * queue, where the completion gets the JPEG, an error or neither. A photo is a synthetic frame
 * converted to RGB and encoded.
 */
#include "StillImageOutput.h"

#include "ConcurrentQueue.h"
#include "JpegCodec.h"
#include "PixelBuffer.h"

#include <atomic>

namespace platform {

void StillImageOutput::captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& stillConnection,
                                                       Completion completion) {
  static std::atomic<uint16_t> photosTaken{0};
  auto camera = device();
  bool usable = stillConnection && stillConnection == connection() && stillConnection->hasVideoInputPort() && camera;
  bool front = camera && camera->position() == CaptureDevicePosition::Front;
  // The job captures plain values and the completion, so it does not need this output or the
  // camera to exist when it runs.
  ConcurrentQueue::global().async([usable, front, completion = std::move(completion)] {
    if (!usable) {
      completion(std::nullopt, std::string("No active and enabled video connection"));
      return;
    }
    auto [outcome, errorDescription] = CameraControl::stillOutcome();
    switch (outcome) {
      case StillOutcome::Error:
        completion(std::nullopt, errorDescription);
        return;
      case StillOutcome::Nothing:
        completion(std::nullopt, std::nullopt);
        return;
      case StillOutcome::Image:
        break;
    }
    auto [width, height] = CameraControl::photoSize();
    // Jobs may run at once, so the counter is atomic; it wraps from 65535 to 0.
    auto frame = PixelBuffer::synthetic(width, height, 0, front, photosTaken++);
    completion(JpegCodec::encode(frame->toRgb()), std::nullopt);
  });
}

}  // namespace platform
