/*
 * Handles the buttons, leaving the call, the audio, the gallery, the progress dialog and the web
 * page. m_flashSupported, m_speakerHidden and galleryFlag decide which buttons show, and those
 * shown close up over the gaps, so a change to one flag means updating the buttons after it too.
 * Both kinds of leaving pass through handleExit, which finishes through the delegate offline and
 * posts a hang-up online. Transfers open the dialog in progressBegin and end in hideProgress,
 * where the offline photo queue may keep it open.
 */
#include "CameraViewController.h"

#include "AudioClient.h"
#include "FileOps.h"
#include "GalleryViewController.h"
#include "Helpers.h"
#include "Image.h"
#include "UrlViewController.h"
#include "VideoReceiveThread.h"
#include "VisioActionsThread.h"
#include "ZenLog.h"

#include <array>
#include <string_view>

namespace {

using ui::control_state::kHighlighted;
using ui::control_state::kNormal;
using ui::control_state::kSelected;

// The images of a button for normal, highlighted, selected and selected-highlighted; the last two may be absent.
void setImages(ui::Button& button, std::string_view normal, std::string_view highlighted,
               std::string_view selected = {}, std::string_view selectedHighlighted = {}) {
  const std::array<std::pair<uint64_t, std::string_view>, 4> images = {
      {{kNormal, normal},
       {kHighlighted, highlighted},
       {kSelected, selected},
       {kSelected | kHighlighted, selectedHighlighted}}};
  for (const auto& [state, name] : images) {
    // An empty name sets nothing for that state; the hang-up button gives only the first two.
    if (!name.empty()) button.setImage(ui::Image::named(std::string(name)), state);
  }
}

// The slot of a packed button: the n-th of the slots it may take, counting the shown buttons before it.
const ui::Rect& slot(std::initializer_list<const ui::Rect*> slots, int shownBefore) {
  // No range check: shownBefore must be less than the number of slots. The callers keep to this by
  // listing one slot more than the buttons that can come before theirs.
  return *slots.begin()[shownBefore];
}

// The speaker button shows while the audio runs; the buttons packed after it move with it.
void showSpeakerButton(CameraViewController& screen, bool shown) {
  // Set first, because all three updates below read it.
  screen.m_speakerHidden = !shown;
  screen.updateSpeakerButton();
  screen.updateGalleryButton();
  screen.updateHangUpButton();
}

// Whether the batch folder holds a photo.
bool holdsPhoto(const std::string& folder) {
  // A folder that cannot be listed counts as empty. The ending is compared exactly, so ".JPG" does
  // not count.
  for (const std::string& name : platform::fileops::listFolder(folder).value_or(std::vector<std::string>())) {
    if (name.ends_with(".jpg")) return true;
  }
  return false;
}

}  // namespace

void CameraViewController::setSwitchButton() {
  // updateSwitchButton selects this button while the front camera is in use, so the picture named
  // for the back camera shows then: the one a tap leads to.
  setImages(*vSwitchButton, "camera_switch_front.png", "camera_switch_front_focused.png", "camera_switch_back.png",
            "camera_switch_back_focused.png");
}

void CameraViewController::setFlashButton() {
  // Selected means the flash is on, and the picture then is the one named for off, again what a
  // tap leads to.
  setImages(*vFlashButton, "camera_flash_on.png", "camera_flash_on_focused.png", "camera_flash_off.png",
            "camera_flash_off_focused.png");
}

void CameraViewController::setSpeakerButton() {
  setImages(*vSpeakerButton, "camera_speaker_off.png", "camera_speaker_off_focused.png", "camera_speaker_on.png",
            "camera_speaker_on_focused.png");
}

void CameraViewController::setHangUpButton() {
  // Offline there is no call to end: the button only closes the screen, through the delegate.
  if (offlineMode()) {
    setImages(*vHangupButton, "camera_cross.png", "camera_cross_focused.png");
  } else {
    setImages(*vHangupButton, "camera_hangup.png", "camera_hangup_focused.png");
  }
}

void CameraViewController::updatePhotoButton() { vPhotoButton->setHidden(false); }

void CameraViewController::updateSwitchButton() {
  vSwitchButton->setSelected(m_useFrontCamera);
  vSwitchButton->setHidden(false);
}

void CameraViewController::updateFlashButton() {
  vFlashButton->setFrame(m_flashRect);
  vFlashButton->setSelected(m_flashEnabled);
  vFlashButton->setHidden(!m_flashSupported);
}

void CameraViewController::updateSpeakerButton() {
  const AudioClient* audio = AudioClient::getInstance();
  // The flag counts as 0 or 1: with a flash the speaker takes its own place, without one it moves
  // into the flash's.
  vSpeakerButton->setFrame(slot({&m_flashRect, &m_speakerRect}, m_flashSupported));
  vSpeakerButton->setSelected(audio && audio->isSpeakerOn());
  vSpeakerButton->setHidden(m_speakerHidden);
}

void CameraViewController::updateGalleryButton() {
  // With a flash but the speaker hidden the sum is 1 + 0 = 1, so the gallery button takes the
  // speaker's place.
  vGalleryButton->setFrame(slot({&m_flashRect, &m_speakerRect, &m_galleryRect}, m_flashSupported + !m_speakerHidden));
  vGalleryButton->setHidden(!galleryFlag);
}

void CameraViewController::updateHangUpButton() {
  // With flash, speaker and gallery all shown the sum is 3, the button's own place; with the flash
  // alone it is 1, the speaker's place.
  vHangupButton->setFrame(slot({&m_flashRect, &m_speakerRect, &m_galleryRect, &m_hangupRect},
                               m_flashSupported + !m_speakerHidden + galleryFlag));
  vHangupButton->setHidden(false);
}

void CameraViewController::updateButtons() {
  // The outlets are filled when the view loads, and a call may come before that; viewDidAppear
  // brings the buttons up to date later.
  if (!isViewLoaded()) return;
  updatePhotoButton();
  updateSwitchButton();
  updateFlashButton();
  updateSpeakerButton();
  updateGalleryButton();
  updateHangUpButton();
}

void CameraViewController::updateGallery() {
  // Set even when the view is not loaded, so the button shows at the next update.
  galleryFlag = true;
  updateButtons();
}

void CameraViewController::onHangupClicked() {
  const std::optional<std::string>& batch = client.currentBatch();
  if (client.mustSendEmail() && batch) {
    // Photos filed there after a refused whiteboard send go out with the batch.
    if (client.currentBatchDirectory() && holdsPhoto(*client.currentBatchDirectory())) {
      ZENLOG(ZEN_LOG_INFO, "Click on hang up button, keeping current batch %s with its photos", batch->c_str());
    } else {
      // Copied because batch refers to the client's own value, which deleting the batch may
      // change, and the name is still needed for the log.
      const std::string name = *batch;
      client.deleteBatch(name);
      ZENLOG(ZEN_LOG_INFO, "Click on hang up button, deleting current batch %s", name.c_str());
    }
  }
  handleExit();
}

void CameraViewController::handleExit() {
  stopVideo();
  // The reader is started only online, so only there is it stopped.
  if (!offlineMode() && m_videoThread) m_videoThread->stop();
  VisioActionsThread* actions = VisioActionsThread::getInstance();
  // Cleared before postHangUp below: the other way round, the hang-up would be thrown away with
  // the waiting actions.
  if (actions) actions->clearActions();
  if (offlineMode()) {
    // The delegate closes this screen: it must outlive the call.
    auto keep = shared_from_this();
    if (auto listener = delegate.lock()) listener->cameraViewControllerDidFinish(*this);
    return;
  }
  stopAudio();
  if (actions) actions->postHangUp();
}

void CameraViewController::onSpeakerClicked() {
  AudioClient* audio = AudioClient::getInstance();
  if (!audio) return;
  audio->setSpeakerOn(!audio->isSpeakerOn());
  audio->updateAudioRoute();
  // Reads the state back from the audio client, so the button shows what was really set.
  updateSpeakerButton();
}

void CameraViewController::onGalleryClicked() {
  // Held until viewDidAppear runs again, which releases it.
  galleryViewController = std::make_shared<GalleryViewController>();
  galleryViewController->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  present(galleryViewController, true);
}

void CameraViewController::setupAudio() {
  if (AudioClient* audio = AudioClient::getInstance()) audio->start();
}

void CameraViewController::stopAudio() {
  if (AudioClient* audio = AudioClient::getInstance()) audio->stop();
}

void CameraViewController::onAudioStarted() { showSpeakerButton(*this, true); }

void CameraViewController::onAudioStopped() { showSpeakerButton(*this, false); }

void CameraViewController::showProgress() {
  if (!alertView) return;
  alertView->show();
  alertView->setMessage(translate("TAKING_PHOTO"));
}

void CameraViewController::setProgress(float fraction) {
  if (alertView) alertView->setProgress(fraction);
}

// The explicit optional picks the other overload; a plain number would call this one again without
// end. A progress of 0 stays a count of zero, which differs from no count.
void CameraViewController::hideProgress(int32_t progress) { hideProgress(std::optional<int64_t>(progress)); }

void CameraViewController::hideProgress(std::optional<int64_t> transferred) {
  // The offline queue is asked first. When it takes the ending, another send is under way, so the
  // dialog stays open and the photo button keeps waiting.
  if (offlinePhotoTransferEnded(transferred)) return;
  if (alertView) alertView->close();
  // Posted rather than called, so it runs after the current work. When viewWillDisappear closes
  // the camera in the meantime, restartVideo finds no device and does nothing.
  postToMain([](CameraViewController& screen) { screen.restartVideo(); });
  if (vPhotoButton) vPhotoButton->setWaiting(false);
}

void CameraViewController::progressBegin() {
  // Set before the dialog is looked at, so photo requests are ignored during a transfer even when
  // there is no dialog.
  m_takingPhoto = true;
  if (!alertView) return;
  alertView->show();
  alertView->setMessage(translate("SENDING_PHOTO"));
}

void CameraViewController::progressUpdate(float progress) { setProgress(progress); }

void CameraViewController::progressEnd() {
  hideProgress(std::nullopt);
  // Cleared here as well, because restartVideo returns before clearing it when the camera is
  // closed.
  m_takingPhoto = false;
}

void CameraViewController::onUrl(const std::string& address) {
  // An empty address closes the page. Only a page that is still the one presented is dismissed, or
  // the call could close another screen, such as the gallery.
  if (address.empty()) {
    if (urlViewController && presentedViewController() == urlViewController.get()) dismiss(true);
    urlViewController.reset();
    return;
  }
  // A page the user closed is shown again for the next address.
  if (!urlViewController || urlViewController->presentingViewController() != this) {
    auto page = std::make_shared<UrlViewController>();
    page->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
    // The page is kept only once it is really presented; after a refusal the next address tries
    // again with a new one.
    if (!present(page, true)) return;
    urlViewController = page;
  }
  // Reached for a new page and for one already showing, which just moves to the new address.
  urlViewController->setUrl(address);
}

void CameraViewController::onError(const std::string& error) { ZENLOG(ZEN_LOG_ERROR, "Error: %s", error.c_str()); }
