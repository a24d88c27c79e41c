#include "CameraViewController.h"

#include "AudioClient.h"
#include "CaptureSession.h"
#include "GalleryViewController.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "UrlViewController.h"
#include "VideoReceiveThread.h"
#include "VisioCodec.h"

bool CameraViewController::galleryFlag = false;

CameraViewController::CameraViewController(WebClient& client)
    : ui::ViewController("CameraViewController"), client(client) {
  m_useFrontCamera = !offlineMode();
  m_sentVideoFullscreen = !m_useFrontCamera || visioClient().getMaxVideos() == 0;
  galleryFlag = false;
  AudioClient* audio = AudioClient::getInstance();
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
  declareAction("onPhotoClicked:", [this](ui::UiObject*, const ui::Event*) { onPhotoClicked(); });
  declareAction("onFlashClicked:", [this](ui::UiObject*, const ui::Event*) { onFlashClicked(); });
  declareAction("onSwitchClicked:", [this](ui::UiObject*, const ui::Event*) { onSwitchClicked(); });
  declareAction("onHangupClicked:", [this](ui::UiObject*, const ui::Event*) { onHangupClicked(); });
  declareAction("onSpeakerClicked:", [this](ui::UiObject*, const ui::Event*) { onSpeakerClicked(); });
  declareAction("onGalleryClicked:", [this](ui::UiObject*, const ui::Event*) { onGalleryClicked(); });
}

CameraViewController::CameraViewController() : CameraViewController(WebClient::getInstance()) {}

CameraViewController::~CameraViewController() {
  // No frame may reach a screen being destroyed.
  stopVideo();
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
  for (ui::Button* button : {static_cast<ui::Button*>(vPhotoButton.get()), vSwitchButton.get(), vFlashButton.get(),
                             vSpeakerButton.get(), vGalleryButton.get(), vHangupButton.get()}) {
    button->setHidden(true);
  }
  if (!offlineMode() && client.offlineUseWhiteboard()) createOfflinePhotosQueue();
}

void CameraViewController::viewDidAppear(bool) {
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
    if (!videoDevice) setupVideo();
    if (!offlineMode()) setupAudio();
  }
  galleryViewController.reset();
}

void CameraViewController::viewWillDisappear(bool) {
  hideProgress(std::nullopt);
  m_flashEnabled = false;
  setupFlashForVideo();
  if (offlineMode()) stopVideo();
}

std::weak_ptr<CameraViewController> CameraViewController::weakSelf() {
  return std::static_pointer_cast<CameraViewController>(shared_from_this());
}

void CameraViewController::postToMain(std::function<void(CameraViewController&)> work) {
  platform::mainLoop().post([screen = weakSelf(), work = std::move(work)] {
    if (auto alive = screen.lock()) work(*alive);
  });
}

// ---- Temporary definitions of the remote video and controls share, replaced as that share lands. ----

void CameraViewController::receiveVideoBuffer(const uint8_t*, size_t, int) {}
std::optional<platform::RgbImage> CameraViewController::createImage(const uint8_t*, size_t) const { return {}; }
void CameraViewController::updateAllImages() {}
void CameraViewController::setInputImage(int) {}
void CameraViewController::updateFullscreenVideos(int) {}
void CameraViewController::updateManuallyVideos(int, bool) {}
int CameraViewController::getManuallyFullscreenVideo() const { return -1; }
int CameraViewController::getDefaultFullscreenVideo() const { return -1; }
void CameraViewController::updateVideoPreviews() {}
void CameraViewController::updateSurfacesPositionsAndSizes() {}
void CameraViewController::touchesBegan(const ui::Touches&, const ui::Event&) {}
void CameraViewController::touchesEnded(const ui::Touches&, const ui::Event&) {}
void CameraViewController::timerExpired() {}
void CameraViewController::setSwitchButton() {}
void CameraViewController::setFlashButton() {}
void CameraViewController::setSpeakerButton() {}
void CameraViewController::setHangUpButton() {}
void CameraViewController::updatePhotoButton() {}
void CameraViewController::updateSwitchButton() {}
void CameraViewController::updateFlashButton() {}
void CameraViewController::updateSpeakerButton() {}
void CameraViewController::updateGalleryButton() {}
void CameraViewController::updateHangUpButton() {}
void CameraViewController::updateButtons() {}
void CameraViewController::updateGallery() {}
void CameraViewController::onHangupClicked() {}
void CameraViewController::handleExit() {}
void CameraViewController::onSpeakerClicked() {}
void CameraViewController::onGalleryClicked() {}
void CameraViewController::setupAudio() {}
void CameraViewController::stopAudio() {}
void CameraViewController::onAudioStarted() {}
void CameraViewController::onAudioStopped() {}
void CameraViewController::showProgress() {}
void CameraViewController::setProgress(float) {}
void CameraViewController::hideProgress(std::optional<int64_t>) {}
void CameraViewController::hideProgress(int32_t) {}
void CameraViewController::progressBegin() {}
void CameraViewController::progressUpdate(float) {}
void CameraViewController::progressEnd() {}
void CameraViewController::onUrl(const std::string&) {}
void CameraViewController::onError(const std::string&) {}
