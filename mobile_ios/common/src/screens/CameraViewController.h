#pragma once

#include "AudioClientDelegate.h"
#include "Button.h"
#include "CaptureDevice.h"
#include "CaptureViewController.h"
#include "FrameHandOver.h"
#include "Geometry.h"
#include "ImageView.h"
#include "InCallScreen.h"
#include "Label.h"
#include "Layer.h"
#include "MainLoop.h"
#include "PhotoButton.h"
#include "PreviewLayer.h"
#include "ProgressAlertView.h"
#include "RgbImage.h"
#include "SerialQueue.h"
#include "VideoDataOutput.h"
#include "VideoReceiveThread.h"
#include "ViewController.h"
#include "WebClient.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {
class CaptureSession;
class StillImageOutput;
}  // namespace platform

class GalleryViewController;
class UrlViewController;
class ViewController;

// A photo of an offline batch waiting to go out through the whiteboard.
struct OfflinePhoto {
  std::string fileName;
  std::string path;
  // The bytes actually sent: the file's size, or the captioned copy's.
  uint64_t size = 0;
};

// The in-call screen: the local camera with its preview, frames handed to the conference client, still photos
// sent into the whiteboard (or to the capture screen when nobody else is in), the flash and torch, the camera
// switch and the offline photo queue; the remote videos in four layers, the choice of the large video, the
// buttons, hang-up, speaker, gallery and the transfer progress dialog. In offline mode it only takes photos for
// offline batches. Main loop only, but for the frame delegate (on "myVideoQueue"), the remote video reader and
// updateVideoPreviews.
class CameraViewController : public ui::ViewController,
                             public InCallScreen,
                             public CaptureViewControllerDelegate,
                             public WebClientProgressDelegate,
                             public AudioClientDelegate,
                             public RemoteVideoDisplay,
                             public platform::SampleBufferDelegate {
 public:
  static constexpr int kRemotePositions = 4;
  static constexpr int kButtonCount = 6;

  explicit CameraViewController(WebClient& client);
  CameraViewController();
  ~CameraViewController() override;

  std::shared_ptr<ui::ViewController> controller() override { return shared_from_this(); }
  void setDelegate(std::weak_ptr<CameraViewControllerDelegate> listener) override { delegate = std::move(listener); }

  // Life cycle.
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotate(int orientation) const override;

  // Camera.
  // The frame rates to run the camera at: the fastest range up to 30 frames per second, else the first.
  static const platform::FrameRateRange* chooseFrameRateRange(const std::vector<platform::FrameRateRange>& ranges);
  void setupVideo();
  void stopVideo() override;
  // After a photo: back to the video preset, the torch as chosen, frames flowing again.
  void restartVideo();
  void captureOutputDidOutputSampleBuffer(platform::VideoDataOutput& output, const platform::SampleBuffer& sample,
                                          platform::CaptureConnection& connection) override;

  // Photos.
  void takePhoto(uint32_t whiteboardId) override;
  void onPhotoClicked();
  void onFlashClicked();
  void onSwitchClicked();
  void performCount(int count);
  void performPhoto();
  void displayCaptureViewController(const std::vector<uint8_t>& jpeg);
  void captureViewControllerDidFinish(CaptureViewController& capture, const std::optional<std::string>& batch) override;

  // Flash, torch and camera switch.
  void switchFlash() override;
  void setupFlashForVideo();
  void setupFlashForPhoto();
  void switchCamera() override;

  // The offline photo queue.
  void createOfflinePhotosQueue();
  // Sends the first queued photo; false when the send was refused (nobody else in the session).
  bool sendOfflinePhotoUsingWhiteboard();
  // A transfer ended with the bytes sent (none when unknown): true when the queue took it, having moved on to the
  // next photo or sent the same one again; false when the queue is empty, or when no count comes while nothing is
  // being sent, and the dialog may close.
  bool offlinePhotoTransferEnded(std::optional<int64_t> transferred);

  // Remote video.
  void receiveVideoBuffer(const uint8_t* bytes, size_t size, int position) override;
  std::optional<platform::RgbImage> createImage(const uint8_t* bytes, size_t size) const;
  void updateAllImages() override;
  void setInputImage(int position);

  // Which video is large, and the layout of the five surfaces.
  void updateFullscreenVideos(int position);
  void updateManuallyVideos(int position, bool fullscreen);
  int getManuallyFullscreenVideo() const;
  int getDefaultFullscreenVideo() const;
  void updateVideoPreviews() override;
  void updateSurfacesPositionsAndSizes();
  // Who the call is with, said over the main area while the call is being set up, until the first remote picture.
  void setCallee(std::string name);
  void updateCallingLabel();

  // Long press on a video.
  void touchesBegan(const ui::Touches& touches, const ui::Event& event) override;
  void touchesEnded(const ui::Touches& touches, const ui::Event& event) override;
  void timerExpired();

  // Buttons.
  void setSwitchButton();
  void setFlashButton();
  void setSpeakerButton();
  void setHangUpButton();
  void updatePhotoButton();
  void updateSwitchButton();
  void updateFlashButton();
  void updateSpeakerButton();
  void updateGalleryButton();
  void updateHangUpButton();
  void updateButtons();
  void updateGallery() override;

  // Controls.
  void onHangupClicked();
  void handleExit();
  void onSpeakerClicked();
  void onGalleryClicked();
  void setupAudio();
  void stopAudio() override;
  void onAudioStarted() override;
  void onAudioStopped() override;

  // The progress dialog.
  void showProgress();
  void setProgress(float fraction) override;
  // The bytes a transfer sent, or none to just close.
  void hideProgress(std::optional<int64_t> transferred);
  void hideProgress(int32_t progress) override;
  void progressBegin() override;
  void progressUpdate(float progress) override;
  void progressEnd() override;
  void onUrl(const std::string& address) override;
  void onError(const std::string& error) override;

  std::weak_ptr<CameraViewControllerDelegate> delegate;

  // Outlets.
  std::shared_ptr<ui::Button> vFlashButton;
  std::shared_ptr<ui::Button> vSwitchButton;
  std::shared_ptr<PhotoButton> vPhotoButton;
  std::shared_ptr<ui::Button> vHangupButton;
  std::shared_ptr<ui::Button> vSpeakerButton;
  std::shared_ptr<ui::Button> vGalleryButton;
  std::shared_ptr<ui::View> vBackground;
  std::shared_ptr<ui::ImageView> vLogo;
  std::shared_ptr<ui::Label> vCallingLabel;

  // Camera.
  std::shared_ptr<platform::CaptureSession> session;
  std::shared_ptr<platform::CaptureDevice> videoDevice;
  std::shared_ptr<platform::StillImageOutput> stillImageOutput;
  std::shared_ptr<ui::PreviewLayer> vCameraLayer;

  bool m_useFrontCamera = false;
  bool m_flashEnabled = false;
  bool m_flashSupported = false;
  // A photo is being taken or sent: another request is ignored meanwhile. Frames keep flowing.
  std::atomic<bool> m_takingPhoto{false};
  uint32_t m_wbId = 0;
  bool m_sentVideoFullscreen = false;
  std::deque<OfflinePhoto> m_offlinePhotos;
  std::unique_ptr<ProgressAlertView> alertView;

  // Remote video.
  std::array<std::shared_ptr<ui::Layer>, kRemotePositions> m_inputLayers;
  std::array<std::optional<platform::RgbImage>, kRemotePositions> m_images;
  std::mutex m_imagesMutex;
  std::unique_ptr<VideoReceiveThread> m_videoThread;

  std::string callee;
  ui::Point m_lastClick;
  ui::Rect m_photoRect;
  ui::Rect m_switchRect;
  ui::Rect m_flashRect;
  ui::Rect m_speakerRect;
  ui::Rect m_galleryRect;
  ui::Rect m_hangupRect;
  bool m_speakerHidden = false;

  // The long-press timer while armed.
  std::optional<platform::MainLoop::TimerId> timer;
  std::shared_ptr<UrlViewController> urlViewController;
  // The batch the capture screen finished, sent when this screen appears again.
  std::string nextBatch;
  std::shared_ptr<GalleryViewController> galleryViewController;

 private:
  // Work posted to the main loop or delayed holds the screen weakly: it does nothing once the screen is gone.
  std::weak_ptr<CameraViewController> weakSelf();
  void postToMain(std::function<void(CameraViewController&)> work);
  // The still made ready to send: at most 1280 pixels on its longer side, flipped for the front camera, encoded
  // again; none when it cannot be decoded.
  static std::optional<std::vector<uint8_t>> preparePhoto(std::span<const uint8_t> jpeg, bool front);
  // The still's completion, on a platform queue: the photo goes into the whiteboard, or to the capture screen
  // when nobody else is in; the screen's part runs on the main loop while the screen lives.
  static void stillCaptured(const std::weak_ptr<CameraViewController>& screen, bool front, uint32_t whiteboardId,
                            std::optional<std::vector<uint8_t>> jpeg, std::optional<std::string> error);
  // When the web service asks for it, draws the caption of the photo's companion text on the data and takes the
  // new size.
  void captionOfflinePhoto(OfflinePhoto& photo, std::vector<uint8_t>& data);

  // The gallery holds new files.
  static bool galleryFlag;

  WebClient& client;
  // What only the capture queue touches: the frame buffer and the last frame's time.
  FrameHandOver frameHandOver;
  // Made at the first opening of the camera; destroyed before what its tasks use.
  std::unique_ptr<platform::SerialQueue> videoQueue;
};

// What the main screen is given to make its in-call screens: each a CameraViewController of that web-service
// client.
std::function<std::shared_ptr<InCallScreen>(ViewController& owner)> cameraViewControllerFactory(WebClient& client);
