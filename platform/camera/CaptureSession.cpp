/*
 * Paces a synthetic camera on a thread of its own and passes its frames to the video outputs.
 * startRunning() launches run(), which waits for each deadline and calls makeFrame();
 * stopRunning() wakes the thread, joins it and then retires the frames still in flight. One mutex
 * guards the session's state and is released while a frame is drawn and delivered. Inputs and
 * outputs can be added in either order, since both paths attach the camera.
 */
#include "CaptureSession.h"

#include "ClockSource.h"
#include "PixelBuffer.h"
#include "ThreadName.h"
#include "VideoDataOutput.h"

#include <algorithm>

namespace platform {
namespace {

std::pair<int, int> frameSize(const std::string& preset) {
  return preset == kSessionPresetHigh ? std::pair(1280, 720) : std::pair(640, 480);
}

}  // namespace

CaptureSession::~CaptureSession() { stopRunning(); }

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& candidate) const {
  std::lock_guard guard(lock);
  // CameraControl's mutex is taken here while the session's is held. That order is sound because
  // CameraControl does not call into sessions.
  return candidate && !input && !CameraControl::inputRefused();
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> added) {
  std::lock_guard guard(lock);
  // A second input is ignored rather than replacing the first, so switching cameras takes
  // removeInput() before addInput().
  if (!added || input) return;
  input = std::move(added);
  for (const auto& output : sessionOutputs) output->attachDevice(input->device());
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& removed) {
  std::lock_guard guard(lock);
  if (!removed || removed != input) return;
  input.reset();
  for (const auto& output : sessionOutputs) output->attachDevice(nullptr);
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
  std::lock_guard guard(lock);
  if (!input) return {};
  return {input};
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
  std::lock_guard guard(lock);
  return output && std::find(sessionOutputs.begin(), sessionOutputs.end(), output) == sessionOutputs.end();
}

void CaptureSession::addOutput(std::shared_ptr<CaptureOutput> output) {
  std::lock_guard guard(lock);
  if (!output || std::find(sessionOutputs.begin(), sessionOutputs.end(), output) != sessionOutputs.end()) return;
  // Covers outputs added after the input; addInput() covers those added before it.
  output->attachDevice(input ? input->device() : nullptr);
  sessionOutputs.push_back(std::move(output));
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
  std::lock_guard guard(lock);
  return sessionOutputs;
}

bool CaptureSession::canSetSessionPreset(const std::string& candidate) const {
  return candidate == kSessionPresetHigh || candidate == kSessionPreset640x480 || candidate == kSessionPresetPhoto;
}

void CaptureSession::setSessionPreset(const std::string& chosen) {
  if (!canSetSessionPreset(chosen)) return;
  std::lock_guard guard(lock);
  preset = chosen;
}

std::string CaptureSession::sessionPreset() const {
  std::lock_guard guard(lock);
  return preset;
}

void CaptureSession::startRunning() {
  std::lock_guard guard(lock);
  if (running) return;
  running = true;
  stopping = false;
  // The first deadline counts from the start, not from whenever the thread gets going.
  frameThread = std::thread([this, start = monotonicClock().now()] { run(start); });
}

void CaptureSession::stopRunning() {
  std::vector<std::shared_ptr<CaptureOutput>> outputsToRetire;
  {
    std::lock_guard guard(lock);
    if (!running) return;
    stopping = true;
    outputsToRetire = sessionOutputs;
  }
  wake.notify_all();
  // Joined without the mutex, which the thread needs to come out of its wait and to finish a
  // frame; holding it here would deadlock.
  frameThread.join();
  for (const auto& output : outputsToRetire) {
    // Done after the join, when the frame thread can deliver nothing more.
    if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output)) video->retireFramesInFlight();
  }
  // running stays true until this point, so a startRunning() during the shutdown returns without
  // replacing the thread, while isRunning() already says false because of stopping.
  std::lock_guard guard(lock);
  running = false;
}

bool CaptureSession::isRunning() const {
  std::lock_guard guard(lock);
  return running && !stopping;
}

std::optional<RgbImage> CaptureSession::latestFrameImage() const {
  std::shared_ptr<const PixelBuffer> frame;
  {
    std::lock_guard guard(lock);
    // Copying the pointer keeps the frame alive, so the slow conversion to RGB runs without
    // holding up the frame thread.
    frame = latestFrame;
  }
  if (!frame) return std::nullopt;
  return frame->toRgb();
}

void CaptureSession::run(std::chrono::nanoseconds start) {
  nameCurrentThread("CaptureSession");
  const ClockSource& clock = monotonicClock();
  std::unique_lock guard(lock);
  FrameDuration interval;
  int64_t framesSinceStart = 0;
  while (!stopping) {
    // Read again on each turn, so a changed camera or frame duration is picked up once the current
    // wait ends.
    auto camera = input ? input->device() : nullptr;
    FrameDuration wanted = camera ? camera->activeVideoMinFrameDuration() : FrameDuration{};
    if (!(wanted == interval)) {
      // A new rate counts from the last deadline.
      start += interval.nanoseconds() * framesSinceStart;
      framesSinceStart = 0;
      interval = wanted;
    }
    // Counted from start and not from the last wake-up, so small delays do not add up. A thread
    // that falls behind makes the overdue frames back to back, each with its own deadline as its
    // time.
    auto deadline = start + wanted.nanoseconds() * (framesSinceStart + 1);
    if (clock.now() < deadline) {
      clock.waitUntil(wake, guard, deadline);
      // A wake-up may come from stopRunning() or before the deadline, so both conditions are
      // checked again.
      continue;
    }
    ++framesSinceStart;
    // Deadlines keep counting without a camera, at the default 1/30 s, so no backlog of frames
    // builds up for the next one.
    if (!camera) continue;
    // makeFrame() takes the same mutex, so it has to be free here.
    guard.unlock();
    makeFrame(camera, deadline);
    guard.lock();
  }
}

void CaptureSession::makeFrame(const std::shared_ptr<CaptureDevice>& camera, std::chrono::nanoseconds time) {
  std::string currentPreset;
  std::vector<std::shared_ptr<CaptureOutput>> currentOutputs;
  uint16_t counter;
  {
    std::lock_guard guard(lock);
    currentPreset = preset;
    currentOutputs = sessionOutputs;
    // Wraps from 65535 to 0, as the counter has 16 bits.
    counter = framesMade++;
  }
  auto [width, height] = frameSize(currentPreset);
  auto frame = PixelBuffer::synthetic(width, height, CameraControl::bytesPerRow(),
                                      camera->position() == CaptureDevicePosition::Front, counter);
  {
    std::lock_guard guard(lock);
    latestFrame = frame;
  }
  // Works on the copied list without the mutex, so outputs may be added meanwhile; a new one gets
  // its first frame next time. Outputs of other kinds are passed over.
  for (const auto& output : currentOutputs) {
    if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output)) video->deliver({frame, time});
  }
}

}  // namespace platform
