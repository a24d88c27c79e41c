/*
 * Opens, runs and closes the local camera. setupVideo joins device, frame output, still output and
 * preview layer into a new session, adds the remote layers and reports the camera's abilities to
 * the web client. Frames then arrive on the capture queue, where they are dropped or handed to the
 * conference client; the rest works on session and videoDevice, which are both set while the
 * camera is open. stopVideo must come before another setupVideo, as switchCamera does, because
 * setupVideo replaces the session and layers without detaching the old ones.
 */
#include "CameraViewController.h"

#include "CaptureDevice.h"
#include "CaptureSession.h"
#include "ClockSource.h"
#include "IVisioClient.h"
#include "StillImageOutput.h"
#include "VisioCodec.h"
#include "ZenLog.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace {

// The same value shouldAutorotate accepts, so the preview and the screen agree.
constexpr int kLandscapeRight = 3;
constexpr double kMaximumFrameRate = 30;

}  // namespace

const platform::FrameRateRange* CameraViewController::chooseFrameRateRange(
    const std::vector<platform::FrameRateRange>& ranges) {
  // No ranges gives null, and setupVideo then leaves the device's frame rate as it is. The result
  // points into the given vector. With maximum rates of 15, 30 and 60 in that order, the search
  // starts at 15, moves to 30 and passes over 60.
  if (ranges.empty()) return nullptr;
  const platform::FrameRateRange* chosen = &ranges.front();
  for (const platform::FrameRateRange& range : ranges) {
    if (range.maxFrameRate <= kMaximumFrameRate && range.maxFrameRate >= chosen->maxFrameRate) chosen = &range;
  }
  return chosen;
}

void CameraViewController::setupVideo() {
  // Each early return below leaves session and videoDevice empty, so stopVideo and restartVideo do
  // nothing and the next viewDidAppear tries to open the camera again.
  session = std::make_shared<platform::CaptureSession>();
  const auto wanted = m_useFrontCamera ? platform::CaptureDevicePosition::Front : platform::CaptureDevicePosition::Back;
  std::shared_ptr<platform::CaptureDevice> camera;
  for (const auto& device : platform::CaptureDevice::devices()) {
    if (device->position() == wanted) camera = device;
  }
  // Without a camera on the wanted side the default one is used, while m_useFrontCamera keeps its
  // value.
  if (!camera) camera = platform::CaptureDevice::defaultDevice();
  videoDevice = camera;
  if (!videoDevice) {
    ZENLOG(ZEN_LOG_ERROR, "ERROR: camera nil");
    session.reset();
    return;
  }

  std::string error;
  const auto input = platform::CaptureDeviceInput::create(videoDevice, &error);
  if (!input) {
    ZENLOG(ZEN_LOG_ERROR, "ERROR: trying to open camera: %s", error.c_str());
    session.reset();
    videoDevice.reset();
    return;
  }
  if (!session->canAddInput(input)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to add video input");
    session.reset();
    videoDevice.reset();
    return;
  }
  session->addInput(input);

  const auto videoOutput = platform::VideoDataOutput::create();
  // Frames that come too late are dropped rather than queued, so the sent picture does not fall
  // behind.
  videoOutput->setAlwaysDiscardsLateVideoFrames(true);
  // Made once and used again by later openings, such as after a camera switch.
  if (!videoQueue) videoQueue = std::make_unique<platform::SerialQueue>("myVideoQueue");
  videoOutput->setSampleBufferDelegate(this, videoQueue.get());
  videoOutput->setPixelFormatType(platform::kPixelFormat420v);
  // Added before the still output because stopVideo looks for the video output at the front of the
  // session's outputs.
  session->addOutput(videoOutput);
  videoOutput->connection()->setVideoOrientation(platform::VideoOrientation::LandscapeRight);

  const auto stills = platform::StillImageOutput::create();
  if (session->canAddOutput(stills)) {
    session->addOutput(stills);
    stillImageOutput = stills;
  }
  if (session->canSetSessionPreset(platform::kSessionPreset640x480)) {
    session->setSessionPreset(platform::kSessionPreset640x480);
  }

  // Read after the preset is set, since a preset can change the device's active format and with it
  // the ranges on offer.
  const platform::FrameRateRange* rate =
      chooseFrameRateRange(videoDevice->activeFormat().videoSupportedFrameRateRanges);
  if (rate && videoDevice->lockForConfiguration()) {
    // The shortest duration goes in as both limits, which pins the rate to the range's fastest: a
    // range up to 30 frames per second gives 1/30 s for both.
    videoDevice->setActiveVideoMinFrameDuration(rate->minFrameDuration);
    videoDevice->setActiveVideoMaxFrameDuration(rate->minFrameDuration);
    videoDevice->unlockForConfiguration();
  }

  vCameraLayer = std::make_shared<ui::PreviewLayer>(session);
  vCameraLayer->setName("InputView");
  vCameraLayer->setVideoGravity("resizeAspectFill");
  vCameraLayer->setZPosition(-1);
  vBackground->layer().addSublayer(vCameraLayer);
  vCameraLayer->setVideoOrientation(kLandscapeRight);
  // New layers for each opening, named "OutputView 0" to "OutputView 3"; stopVideo takes the
  // former ones off the background.
  for (int position = 0; position < kRemotePositions; ++position) {
    auto layer = std::make_shared<ui::Layer>();
    char name[32];
    std::snprintf(name, sizeof name, "OutputView %d", position);
    layer->setName(name);
    layer->setZPosition(-1);
    vBackground->layer().addSublayer(layer);
    m_inputLayers[position] = std::move(layer);
  }

  // A camera with both flash and torch reports "off,on,auto,torch", one with neither just "off".
  // Either of them is enough to show the flash button.
  std::string flashModes = "off";
  if (videoDevice->hasFlash()) flashModes += ",on,auto";
  if (videoDevice->hasTorch()) flashModes += ",torch";
  m_flashSupported = videoDevice->hasFlash() || videoDevice->hasTorch();
  client.deviceInformation({{"formats", "17"},
                            {"format", "17"},
                            {"zoom", "0"},
                            {"smooth_zoom", "0"},
                            {"max_zoom", "0"},
                            {"flash_modes", flashModes}});

  setupFlashForVideo();
  session->startRunning();
  // Needs the new m_flashSupported, which decides the places of the buttons packed after the
  // flash.
  updateButtons();
  VisioCodec::getInstance()->setActive(0, true);
  updateFullscreenVideos(getDefaultFullscreenVideo());
  updateSurfacesPositionsAndSizes();
}

void CameraViewController::stopVideo() {
  // videoDevice marks the camera as open: it is cleared below, so a second call, as from the
  // destructor after handleExit, returns here.
  if (!session || !videoDevice) return;
  session->stopRunning();
  const auto outputs = session->outputs();
  if (!outputs.empty()) {
    if (auto videoOutput = std::dynamic_pointer_cast<platform::VideoDataOutput>(outputs.front())) {
      // The output holds a plain pointer to this screen, which must be gone before the screen is.
      videoOutput->setSampleBufferDelegate(nullptr, nullptr);
    }
  }
  videoDevice.reset();
  if (vCameraLayer) vCameraLayer->removeFromSuperlayer();
  for (const auto& layer : m_inputLayers) {
    if (layer) layer->removeFromSuperlayer();
  }
}

void CameraViewController::restartVideo() {
  // hideProgress posts this call, so the camera may have been closed before it runs.
  if (!session || !videoDevice) return;
  if (session->canSetSessionPreset(platform::kSessionPreset640x480)) {
    session->setSessionPreset(platform::kSessionPreset640x480);
  }
  setupFlashForVideo();
  m_takingPhoto = false;
}

void CameraViewController::captureOutputDidOutputSampleBuffer(platform::VideoDataOutput&,
                                                              const platform::SampleBuffer& sample,
                                                              platform::CaptureConnection&) {
  IVisioClient& conference = visioClient();
  // A photo under way does not stop the frames: the still is taken and prepared beside them, and a pause would
  // freeze the other side's picture and leave the encoder's last frames held back until frames flow again.
  if (conference.isVideoInputBusy() || !sample.imageBuffer) return;
  // Monotonic time, so a change of the device's clock cannot upset the pacing. A frame that pace
  // refuses is dropped, not kept for later.
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(platform::monotonicClock().now());
  if (!frameHandOver.pace(now.count(), conference.getVideoFps())) return;
  const platform::PixelBuffer& frame = *sample.imageBuffer;
  // The plane addresses hold only between lock and unlock, so the whole hand-over sits between
  // them. In this pixel format plane 0 is the brightness and plane 1 the colour.
  if (!frame.lockBaseAddress()) return;
  frameHandOver.handOver(conference,
                         {frame.baseAddressOfPlane(0), frame.bytesPerRowOfPlane(0), frame.baseAddressOfPlane(1),
                          frame.bytesPerRowOfPlane(1), frame.width(), frame.height()});
  frame.unlockBaseAddress();
}

void CameraViewController::onFlashClicked() {
  visioClient().logStats();
  switchFlash();
}

void CameraViewController::onSwitchClicked() { switchCamera(); }

void CameraViewController::switchFlash() {
  m_flashEnabled = !m_flashEnabled;
  setupFlashForVideo();
}

// m_flashEnabled means the torch here and the flash in setupFlashForPhoto. A device without an
// available torch, or one that cannot be locked, keeps its state, but the button is updated
// regardless.
void CameraViewController::setupFlashForVideo() {
  if (videoDevice && videoDevice->lockForConfiguration()) {
    if (videoDevice->hasTorch() && videoDevice->isTorchAvailable()) {
      videoDevice->setTorchMode(m_flashEnabled ? platform::TorchMode::On : platform::TorchMode::Off);
      client.deviceInformationWithKey("flash_mode", m_flashEnabled ? "torch" : "off");
    }
    videoDevice->unlockForConfiguration();
  }
  updateFlashButton();
}

void CameraViewController::setupFlashForPhoto() {
  if (videoDevice && videoDevice->lockForConfiguration()) {
    if (videoDevice->hasFlash()) {
      // Switched off means automatic here, not off: the flash may still fire in poor light.
      videoDevice->setFlashMode(m_flashEnabled ? platform::FlashMode::On : platform::FlashMode::Auto);
      client.deviceInformationWithKey("flash_mode", m_flashEnabled ? "on" : "auto");
    }
    videoDevice->unlockForConfiguration();
  }
}

void CameraViewController::switchCamera() {
  m_useFrontCamera = !m_useFrontCamera;
  stopVideo();
  setupVideo();
  client.deviceInformationWithKey("camera", m_useFrontCamera ? "front" : "back");
  // setupVideo has already laid out the surfaces, but with the former camera's value, so the
  // choice and the layout are made again. Going to the back camera gives true; going to the front
  // one gives false unless getMaxVideos is 0.
  m_sentVideoFullscreen = !m_useFrontCamera || visioClient().getMaxVideos() == 0;
  updateFullscreenVideos(getDefaultFullscreenVideo());
  updateSurfacesPositionsAndSizes();
}
