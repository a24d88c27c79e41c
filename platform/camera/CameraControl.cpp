/*
 * Keeps the process-wide settings that steer the synthetic camera, in one Settings object behind
 * one mutex. Setters go through change() and getters through read(), so each call is atomic by
 * itself, but two getters in a row may straddle another thread's change. Devices, sessions and
 * pixel buffers ask for these values at the moment they need them, so a new setting affects the
 * next operation rather than finished ones.
 */
#include "CameraControl.h"

#include "CaptureDevice.h"

#include <algorithm>

#include <mutex>

namespace platform {
namespace {

std::vector<std::shared_ptr<CaptureDevice>> makeDevices(std::vector<CameraSpec> cameras) {
  // Back sorts before Front because the enum declares it first. The sort is stable, so cameras
  // with the same position keep the caller's order, which decides the default device.
  std::stable_sort(cameras.begin(), cameras.end(),
                   [](const CameraSpec& a, const CameraSpec& b) { return a.position < b.position; });
  std::vector<std::shared_ptr<CaptureDevice>> devices;
  for (const auto& camera : cameras) devices.push_back(std::make_shared<CaptureDevice>(camera));
  return devices;
}

struct Settings {
  std::vector<std::shared_ptr<CaptureDevice>> devices =
      makeDevices({{CaptureDevicePosition::Back, true, true}, {CaptureDevicePosition::Front}});
  std::optional<std::string> deviceInputError;
  bool inputRefused = false;
  std::optional<std::string> lockError;
  bool pixelBufferLockFails = false;
  size_t bytesPerRow = 0;
  int photoWidth = 2592;
  int photoHeight = 1944;
  StillOutcome stillOutcome = StillOutcome::Image;
  std::string stillError;
};

std::mutex lock;
Settings settings;

// The callable runs with the mutex held. It must not call back into CameraControl, because
// std::mutex is not recursive and the thread would block on itself.
template <class Change>
void change(Change apply) {
  std::lock_guard guard(lock);
  apply(settings);
}

// The plain auto return type makes this return a copy, finished before the guard lets go, so
// callers hold no reference into settings.
template <class Read>
auto read(Read get) {
  std::lock_guard guard(lock);
  return get(settings);
}

}  // namespace

void CameraControl::reset() {
  // Assigning a fresh Settings also builds new devices, so torch, flash and frame durations start
  // over along with the failure switches.
  change([](Settings& s) { s = Settings(); });
}

void CameraControl::setCameras(std::vector<CameraSpec> cameras) {
  // The devices are built before the mutex is taken, so other threads wait for no more than the
  // assignment.
  auto devices = makeDevices(std::move(cameras));
  change([&](Settings& s) { s.devices = std::move(devices); });
}
std::vector<std::shared_ptr<CaptureDevice>> CameraControl::devices() {
  return read([](const Settings& s) { return s.devices; });
}

void CameraControl::setDeviceInputError(std::optional<std::string> description) {
  change([&](Settings& s) { s.deviceInputError = std::move(description); });
}
std::optional<std::string> CameraControl::deviceInputError() {
  return read([](const Settings& s) { return s.deviceInputError; });
}

void CameraControl::setInputRefused(bool refused) {
  change([&](Settings& s) { s.inputRefused = refused; });
}
bool CameraControl::inputRefused() {
  return read([](const Settings& s) { return s.inputRefused; });
}

void CameraControl::setLockError(std::optional<std::string> description) {
  change([&](Settings& s) { s.lockError = std::move(description); });
}
std::optional<std::string> CameraControl::lockError() {
  return read([](const Settings& s) { return s.lockError; });
}

void CameraControl::setPixelBufferLockFails(bool fails) {
  change([&](Settings& s) { s.pixelBufferLockFails = fails; });
}
bool CameraControl::pixelBufferLockFails() {
  return read([](const Settings& s) { return s.pixelBufferLockFails; });
}

void CameraControl::setBytesPerRow(size_t bytes) {
  change([&](Settings& s) { s.bytesPerRow = bytes; });
}
size_t CameraControl::bytesPerRow() {
  return read([](const Settings& s) { return s.bytesPerRow; });
}

void CameraControl::setPhotoSize(int width, int height) {
  // Both sides change under one lock, so photoSize() cannot pair a new width with an old height.
  change([&](Settings& s) {
    s.photoWidth = width;
    s.photoHeight = height;
  });
}
std::pair<int, int> CameraControl::photoSize() {
  return read([](const Settings& s) { return std::pair(s.photoWidth, s.photoHeight); });
}

void CameraControl::setStillOutcome(StillOutcome outcome, std::string errorDescription) {
  change([&](Settings& s) {
    s.stillOutcome = outcome;
    s.stillError = std::move(errorDescription);
  });
}
std::pair<StillOutcome, std::string> CameraControl::stillOutcome() {
  return read([](const Settings& s) { return std::pair(s.stillOutcome, s.stillError); });
}

}  // namespace platform
