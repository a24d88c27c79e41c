/*
 * Models a camera whose light and frame timing can be changed between lockForConfiguration() and
 * unlockForConfiguration(). The set of cameras and the forced failures come from CameraControl,
 * while each device keeps its own modes and durations behind its own mutex. CaptureDeviceInput
 * wraps a device for a session, which reads the minimum frame duration back to pace its frames.
 */
#include "CaptureDevice.h"

#include <algorithm>

namespace platform {
namespace {

// Durations are the inverse of the rates, so the highest rate gives the shortest one: 30 frames
// per second pairs with 1/30 s, and 2 per second with 1/2 s.
CaptureDeviceFormat syntheticFormat() { return {{{2, 30, {1, 30}, {1, 2}}, {2, 60, {1, 60}, {1, 2}}}}; }

}  // namespace

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devices() { return CameraControl::devices(); }

std::shared_ptr<CaptureDevice> CaptureDevice::defaultDevice() {
  auto all = devices();
  return all.empty() ? nullptr : all.front();
}

bool CaptureDevice::isCameraDeviceAvailable(CaptureDevicePosition position) {
  auto all = devices();
  return std::any_of(all.begin(), all.end(), [&](const auto& device) { return device->position() == position; });
}

CaptureDevice::CaptureDevice(const CameraSpec& spec) : spec(spec), format(syntheticFormat()) {}

bool CaptureDevice::lockForConfiguration(std::string* error) {
  // A forced failure returns before the flag is touched, so a device that was already locked stays
  // locked.
  if (auto failure = CameraControl::lockError()) {
    if (error) *error = *failure;
    return false;
  }
  std::lock_guard guard(lock);
  // This is a flag, not a count or an owner: after two locks, a single unlock ends the
  // configuration.
  lockedForConfiguration = true;
  return true;
}

void CaptureDevice::unlockForConfiguration() {
  std::lock_guard guard(lock);
  lockedForConfiguration = false;
}

void CaptureDevice::setTorchMode(TorchMode mode) {
  std::lock_guard guard(lock);
  if (lockedForConfiguration && spec.hasTorch) torch = mode;
}

TorchMode CaptureDevice::torchMode() const {
  std::lock_guard guard(lock);
  return torch;
}

void CaptureDevice::setFlashMode(FlashMode mode) {
  std::lock_guard guard(lock);
  if (lockedForConfiguration && spec.hasFlash) flash = mode;
}

FlashMode CaptureDevice::flashMode() const {
  std::lock_guard guard(lock);
  return flash;
}

void CaptureDevice::setActiveVideoMinFrameDuration(FrameDuration duration) {
  std::lock_guard guard(lock);
  // A zero or negative part, like a call without the lock, leaves the earlier duration in place
  // without a report.
  if (lockedForConfiguration && duration.value > 0 && duration.timescale > 0) minFrameDuration = duration;
}

void CaptureDevice::setActiveVideoMaxFrameDuration(FrameDuration duration) {
  std::lock_guard guard(lock);
  if (lockedForConfiguration && duration.value > 0 && duration.timescale > 0) maxFrameDuration = duration;
}

FrameDuration CaptureDevice::activeVideoMinFrameDuration() const {
  std::lock_guard guard(lock);
  return minFrameDuration;
}

FrameDuration CaptureDevice::activeVideoMaxFrameDuration() const {
  std::lock_guard guard(lock);
  return maxFrameDuration;
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(std::shared_ptr<CaptureDevice> device,
                                                               std::string* error) {
  if (!device) {
    if (error) *error = "No capture device";
    return nullptr;
  }
  if (auto failure = CameraControl::deviceInputError()) {
    if (error) *error = *failure;
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

}  // namespace platform
