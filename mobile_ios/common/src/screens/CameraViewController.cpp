/*
 * Builds the in-call screen and drives its life from construction to destruction. The constructor
 * registers with the audio client, declares the outlets and actions, and makes the remote video
 * reader without starting it. The first appearance records the button frames and opens the camera;
 * online it also starts the reader and the audio. An appearance with a finished batch waiting in
 * nextBatch sends that batch and leaves instead. The destructor takes things down in a fixed
 * order, reader first, and postToMain lets work from other threads reach the screen only while it
 * lives.
 */
#include "CameraViewController.h"

#include "AudioClient.h"
#include "CaptureSession.h"
#include "GalleryViewController.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "MainScreen.h"
#include "UrlViewController.h"
#include "VideoReceiveThread.h"
#include "VisioCodec.h"

// One flag for the class, not for each screen: the constructor clears it and updateGallery sets
// it.
bool CameraViewController::galleryFlag = false;

CameraViewController::CameraViewController(WebClient& client)
    : ui::ViewController("CameraViewController"), client(client) {
  // Offline mode starts on the back camera. The sent video starts large for the back camera, or
  // when no remote video can come because getMaxVideos is 0.
  m_useFrontCamera = !offlineMode();
  m_sentVideoFullscreen = !m_useFrontCamera || visioClient().getMaxVideos() == 0;
  galleryFlag = false;
  AudioClient* audio = AudioClient::getInstance();
  // Hidden unless the audio already runs; onAudioStarted and onAudioStopped change it from then
  // on.
  m_speakerHidden = !audio || !audio->isStarted();
  if (audio) audio->setDelegate(this);

  PhotoButton::registerLayoutKind();
  declareOutlet("vFlashButton", vFlashButton);
  declareOutlet("vSwitchButton", vSwitchButton);
  declareOutlet("vPhotoButton", vPhotoButton);
  declareOutlet("vHangupButton", vHangupButton);
  declareOutlet("vSpeakerButton", vSpeakerButton);
  declareOutlet("vGalleryButton", vGalleryButton);
  declareOutlet("vBackground", vBackground);
  declareOutlet("vLogo", vLogo);
  declareOutlet("vCallingLabel", vCallingLabel);
  declareAction("onPhotoClicked:", [this](ui::UiObject*, const ui::Event*) { onPhotoClicked(); });
  declareAction("onFlashClicked:", [this](ui::UiObject*, const ui::Event*) { onFlashClicked(); });
  declareAction("onSwitchClicked:", [this](ui::UiObject*, const ui::Event*) { onSwitchClicked(); });
  declareAction("onHangupClicked:", [this](ui::UiObject*, const ui::Event*) { onHangupClicked(); });
  declareAction("onSpeakerClicked:", [this](ui::UiObject*, const ui::Event*) { onSpeakerClicked(); });
  declareAction("onGalleryClicked:", [this](ui::UiObject*, const ui::Event*) { onGalleryClicked(); });
  m_videoThread = std::make_unique<VideoReceiveThread>(*this);
}

CameraViewController::CameraViewController() : CameraViewController(WebClient::getInstance()) {}

std::function<std::shared_ptr<InCallScreen>(ViewController& owner)> cameraViewControllerFactory(WebClient& client) {
  // The client is captured by reference, so it must outlive both the returned function and the
  // screens it makes.
  return [&client](ViewController& owner) {
    auto screen = std::make_shared<CameraViewController>(client);
    screen->setCallee(owner.callee());
    return screen;
  };
}

CameraViewController::~CameraViewController() {
  // No frame may reach a screen being destroyed: the reader is stopped and joined before anything else goes.
  m_videoThread.reset();
  stopVideo();
  platform::mainLoop().cancelDelayed({this, "performCount:"});
  // A newer screen may have registered itself in its constructor by now, and its registration must
  // stay.
  if (AudioClient* audio = AudioClient::getInstance(); audio && audio->getDelegate() == this) {
    audio->setDelegate(nullptr);
  }
}

bool CameraViewController::shouldAutorotate(int orientation) const { return orientation == 3; }

void CameraViewController::viewDidLoad() {
  loadLocalizedLogo(vLogo.get());
  alertView = std::make_unique<ProgressAlertView>();
  vPhotoButton->setWaiting(false);
  setSwitchButton();
  setFlashButton();
  setSpeakerButton();
  setHangUpButton();
  // Hidden until viewDidAppear has recorded the frames that updateButtons places them by.
  for (ui::Button* button : {static_cast<ui::Button*>(vPhotoButton.get()), vSwitchButton.get(), vFlashButton.get(),
                             vSpeakerButton.get(), vGalleryButton.get(), vHangupButton.get()}) {
    button->setHidden(true);
  }
  updateCallingLabel();
  if (!offlineMode() && client.offlineUseWhiteboard()) createOfflinePhotosQueue();
}

void CameraViewController::viewDidAppear(bool) {
  // Recorded once, a zero width meaning not yet. Later the buttons are packed into each other's
  // places, so reading the frames again could take a moved button's place for its own.
  if (m_photoRect.width == 0) {
    m_photoRect = vPhotoButton->frame();
    m_switchRect = vSwitchButton->frame();
    m_flashRect = vFlashButton->frame();
    m_speakerRect = vSpeakerButton->frame();
    m_galleryRect = vGalleryButton->frame();
    m_hangupRect = vHangupButton->frame();
  }
  updateButtons();
  if (!nextBatch.empty()) {
    if (auto listener = delegate.lock()) listener->sendCurrentBatch();
    handleExit();
    nextBatch.clear();
  } else {
    client.setProgressDelegate(weakSelf());
    // stopVideo clears videoDevice, so the camera opens again after an offline disappearance,
    // while a camera still running under another screen is left alone.
    if (!videoDevice) setupVideo();
    if (!offlineMode()) {
      // A reader started but not begun yet is alive already: it is not started twice.
      if (!m_videoThread->isAlive()) m_videoThread->startReading();
      setupAudio();
    }
  }
  galleryViewController.reset();
}

void CameraViewController::viewWillDisappear(bool) {
  hideProgress(std::nullopt);
  m_flashEnabled = false;
  setupFlashForVideo();
  // Online the camera keeps running while another screen covers this one, so the call goes on
  // sending pictures.
  if (offlineMode()) stopVideo();
}

std::weak_ptr<CameraViewController> CameraViewController::weakSelf() {
  // Empty while the screen is being destroyed, when the reader may still call in: shared_from_this would throw.
  return std::static_pointer_cast<CameraViewController>(weak_from_this().lock());
}

void CameraViewController::postToMain(std::function<void(CameraViewController&)> work) {
  // The lock is held while the work runs, so the screen cannot be destroyed halfway through it.
  platform::mainLoop().post([screen = weakSelf(), work = std::move(work)] {
    if (auto alive = screen.lock()) work(*alive);
  });
}
