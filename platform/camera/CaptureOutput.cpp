/*
 * Records which camera feeds an output, keeping the device and its connection's flag in step under
 * one lock.
 */
#include "CaptureOutput.h"

namespace platform {

void CaptureOutput::attachDevice(std::shared_ptr<CaptureDevice> device) {
  std::lock_guard guard(lock);
  // Must come before the move below, which empties the pointer.
  outputConnection->videoInput = device != nullptr;
  attachedDevice = std::move(device);
}

std::shared_ptr<CaptureDevice> CaptureOutput::device() const {
  std::lock_guard guard(lock);
  return attachedDevice;
}

}  // namespace platform
