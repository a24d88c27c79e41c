/*
 * Takes the photo for a whiteboard, either by sending a queued offline photo or by capturing a new
 * still. A new still is captured after a short countdown, then shrunk and posted to the actions
 * thread; if that refuses it, the photo opens in a capture screen instead. Queued photos go out
 * one at a time, and the end of each transfer decides whether the front photo is removed or sent
 * again. m_takingPhoto keeps a second photo from starting meanwhile, and m_wbId carries the target
 * whiteboard through both paths. Work that touches the screen after a capture returns to the main
 * loop and is dropped if the screen is gone.
 */
#include "CameraViewController.h"

#include "CaptureSession.h"
#include "FileOps.h"
#include "Helpers.h"
#include "JpegCodec.h"
#include "PhotoCaption.h"
#include "StillImageOutput.h"
#include "VisioActionsThread.h"
#include "ZenLog.h"

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace fileops = platform::fileops;

constexpr int kThumbnailSize = 1280;
constexpr auto kCountStep = std::chrono::seconds(1);

// An unreadable file gives none, whereas a readable empty file gives an empty vector, so callers
// can tell the two apart.
std::optional<std::vector<uint8_t>> readBytes(const fs::path& path) {
  const std::optional<std::string> text = fileops::readFile(path);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  return fileops::listFolder(folder).value_or(std::vector<std::string>());
}

void clearQueuedRequests() {
  if (VisioActionsThread* actions = VisioActionsThread::getInstance()) actions->clearActions();
}

// False covers both a missing actions thread and a post it refused; callers treat the two alike.
bool postSendImage(const std::vector<uint8_t>& data, uint32_t whiteboardId) {
  VisioActionsThread* actions = VisioActionsThread::getInstance();
  return actions && actions->postSendImage(data.data(), data.size(), whiteboardId);
}

}  // namespace

void CameraViewController::onPhotoClicked() { takePhoto(0); }

// The offline queue goes first: a new still is taken only when no stored photo waits. The
// whiteboard is noted before the choice because both paths read m_wbId later.
void CameraViewController::takePhoto(uint32_t whiteboardId) {
  if (m_takingPhoto || alertView->isShown()) return;
  m_wbId = whiteboardId;
  if (!m_offlinePhotos.empty()) {
    m_takingPhoto = true;
    ZENLOG(ZEN_LOG_INFO, "Sending photo in queue...");
    showProgress();
    sendOfflinePhotoUsingWhiteboard();
    return;
  }
  if (!session) return;
  m_takingPhoto = true;
  ZENLOG(ZEN_LOG_INFO, "Taking photo...");
  showProgress();
  // The preset changes only if the session supports it, and inside one begin/commit pair so that
  // it is applied as a single reconfiguration.
  if (session->canSetSessionPreset(platform::kSessionPresetPhoto)) {
    session->beginConfiguration();
    session->setSessionPreset(platform::kSessionPresetPhoto);
    session->commitConfiguration();
  }
  setupFlashForPhoto();
  performCount(1);
}

// Each call either takes the photo or schedules itself with one less. From takePhoto the count is
// 1, so performCount(0) runs a second later and calls performPhoto. The weak reference lets the
// countdown lapse if the screen goes away.
void CameraViewController::performCount(int count) {
  alertView->setMessage(translate("TAKING_PHOTO"));
  if (count < 1) {
    performPhoto();
    return;
  }
  platform::mainLoop().postDelayed({this, "performCount:"}, kCountStep, [screen = weakSelf(), count] {
    if (auto alive = screen.lock()) alive->performCount(count - 1);
  });
}

// Requests still waiting on the actions thread are dropped first. The first connection with a
// video input port is then used for the capture.
void CameraViewController::performPhoto() {
  clearQueuedRequests();
  std::shared_ptr<platform::CaptureConnection> connection;
  if (stillImageOutput) {
    for (const auto& candidate : stillImageOutput->connections()) {
      if (candidate->hasVideoInputPort()) {
        connection = candidate;
        break;
      }
    }
  }
  if (!connection) {
    // Without a camera behind the still output no completion would ever come: end the photo now.
    ZENLOG(ZEN_LOG_ERROR, "Error while taking photo: %s", "no camera connection");
    hideProgress(std::nullopt);
    return;
  }
  // The camera side and whiteboard are copied now, so a camera switch or a new m_wbId during the
  // capture cannot change how this still is treated. Only a weak reference is held, so a pending
  // capture does not keep the screen alive.
  stillImageOutput->captureStillImageAsynchronously(
      connection, [screen = weakSelf(), front = m_useFrontCamera, whiteboardId = m_wbId](
                      std::optional<std::vector<uint8_t>> jpeg, std::optional<std::string> error) {
        stillCaptured(screen, front, whiteboardId, std::move(jpeg), std::move(error));
      });
}

// The still is shrunk before any flip, so the flip handles the smaller image. Only front camera
// photos are flipped. None is returned when the JPEG cannot be decoded.
std::optional<std::vector<uint8_t>> CameraViewController::preparePhoto(std::span<const uint8_t> jpeg, bool front) {
  const std::optional<platform::RgbImage> still = platform::JpegCodec::decode(jpeg);
  if (!still) return std::nullopt;
  platform::RgbImage photo = still->thumbnail(kThumbnailSize);
  if (front) photo = photo.flippedVertically();
  return platform::JpegCodec::encode(photo);
}

// Works without a live screen: the photo is prepared and posted from the arguments alone, and the
// screen is reached only through onMain.
void CameraViewController::stillCaptured(const std::weak_ptr<CameraViewController>& screen, bool front,
                                         uint32_t whiteboardId, std::optional<std::vector<uint8_t>> jpeg,
                                         std::optional<std::string> error) {
  // The weak pointer is locked on the main loop, when the work runs, not when it is posted. The
  // screen may disappear in between, and the work is then skipped.
  const auto onMain = [screen](std::function<void(CameraViewController&)> work) {
    platform::mainLoop().post([screen, work = std::move(work)] {
      if (auto alive = screen.lock()) work(*alive);
    });
  };
  const auto closeProgress = [](CameraViewController& alive) { alive.hideProgress(std::nullopt); };
  if (!jpeg || jpeg->empty()) {
    if (error) {
      ZENLOG(ZEN_LOG_ERROR, "Error while taking photo: %s", error->c_str());
    } else {
      ZENLOG(ZEN_LOG_WARNING, "JPEG image was NULL and no error");
    }
    onMain(closeProgress);
    return;
  }
  std::optional<std::vector<uint8_t>> photo = preparePhoto(*jpeg, front);
  if (!photo) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to prepare the photo");
    onMain(closeProgress);
    return;
  }
  // Once the post is accepted the progress stays open with a new message, because the transfer is
  // still to come.
  if (postSendImage(*photo, whiteboardId)) {
    onMain([](CameraViewController& alive) { alive.alertView->setMessage(translate("SENDING_PHOTO")); });
    return;
  }
  // The post was refused, so the user gets the photo on the capture screen, to reject or keep in a
  // batch. The bytes move into the closure because this function returns before the main loop runs
  // it.
  onMain([photo = std::move(*photo)](CameraViewController& alive) {
    alive.displayCaptureViewController(photo);
    alive.hideProgress(std::nullopt);
  });
}

// The image must be set before presenting, as the capture screen decodes it when it is about to
// appear. The delegate is weak, so the capture screen does not own the screen that opened it.
void CameraViewController::displayCaptureViewController(const std::vector<uint8_t>& jpeg) {
  auto capture = std::make_shared<CaptureViewController>(client);
  capture->delegate = std::weak_ptr<CaptureViewControllerDelegate>(weakSelf());
  capture->imageData = jpeg;
  capture->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
  present(capture, true);
}

void CameraViewController::captureViewControllerDidFinish(CaptureViewController&,
                                                          const std::optional<std::string>& batch) {
  nextBatch = batch.value_or("");
  dismiss(true);
}

void CameraViewController::createOfflinePhotosQueue() {
  m_offlinePhotos.clear();
  const fs::path root = getBatchFolder();
  for (const std::string& name : folderEntries(root)) {
    const fs::path batch = root / name;
    std::error_code error;
    // Only folders; a link is never followed.
    if (!fs::is_directory(fs::symlink_status(batch, error))) continue;
    if (!fileops::exists(batch / "emails.txt")) {
      ZENLOG(ZEN_LOG_INFO, "Don't send batch %s using emails", name.c_str());
    }
    if (!fileops::exists(batch / "whiteboard.txt")) {
      ZENLOG(ZEN_LOG_INFO, "Don't send batch %s using whiteboard", name.c_str());
      continue;
    }
    ZENLOG(ZEN_LOG_INFO, "Send batch %s using whiteboard", name.c_str());
    bool hasPhoto = false;
    for (const std::string& fileName : folderEntries(batch)) {
      if (!fileName.ends_with(".jpg")) continue;
      const fs::path path = batch / fileName;
      // The size is kept so that offlinePhotoTransferEnded can tell a complete transfer from a
      // partial one.
      m_offlinePhotos.push_back({fileName, path.string(), fileops::fileSize(path).value_or(0)});
      hasPhoto = true;
    }
    // Sending removes photos but not their folder, so a whiteboard batch whose photos have all
    // gone is deleted here, at the next rebuild.
    if (!hasPhoto) client.deleteBatch(name);
  }
  vPhotoButton->setWaiting(!m_offlinePhotos.empty());
}

// Posts the front photo and leaves it in the queue until its transfer is reported complete. False
// means the post was refused; an empty queue counts as success.
bool CameraViewController::sendOfflinePhotoUsingWhiteboard() {
  clearQueuedRequests();
  if (m_offlinePhotos.empty()) return true;
  m_takingPhoto = true;
  OfflinePhoto& photo = m_offlinePhotos.front();
  std::optional<std::vector<uint8_t>> data = readBytes(photo.path);
  if (!data) {
    // It cannot be sent; the file stays where it is.
    ZENLOG(ZEN_LOG_ERROR, "Unable to read photo %s", photo.path.c_str());
    // The photo reference is invalid after this pop, which is why the path is logged first. Each
    // retry shortens the queue, so the recursion ends. When it is empty the flag must be cleared
    // here, because the nested call returns before touching it.
    m_offlinePhotos.pop_front();
    if (m_offlinePhotos.empty()) m_takingPhoto = false;
    return sendOfflinePhotoUsingWhiteboard();
  }
  if (client.coordsInImage()) captionOfflinePhoto(photo, *data);
  if (!postSendImage(*data, m_wbId)) return false;
  alertView->setMessage(translate("SENDING_PHOTO"));
  return true;
}

// Draws the text of the companion file into the bytes about to be sent; for x.jpg the companion is
// x.jpg.txt. The photo on disk is not changed, so a resend starts from the original and captions
// do not pile up. Without a companion, or if drawing fails, the data stays as it was.
void CameraViewController::captionOfflinePhoto(OfflinePhoto& photo, std::vector<uint8_t>& data) {
  const std::optional<std::vector<uint8_t>> companion = readBytes(photo.path + ".txt");
  if (!companion) {
    ZENLOG(ZEN_LOG_WARNING, "No coords for image");
    return;
  }
  const std::string caption = PhotoCaption::text(
      PhotoCaption::parse(std::string_view(reinterpret_cast<const char*>(companion->data()), companion->size())));
  std::optional<std::vector<uint8_t>> captioned = PhotoCaption::draw(data, caption);
  if (!captioned) {
    ZENLOG(ZEN_LOG_WARNING, "Photo %s sent without its caption: it cannot be decoded", photo.fileName.c_str());
    return;
  }
  data = std::move(*captioned);
  // The size must follow the bytes really sent. If a caption turns 200000 bytes into 210000, a
  // count of 200000 is a partial transfer and must not delete the photo.
  photo.size = data.size();
}

// Returns true when it went on to send a photo, false when nothing is left or no transfer ended.
bool CameraViewController::offlinePhotoTransferEnded(std::optional<int64_t> transferred) {
  // A dialog closed without a count while nothing is being sent (the screen leaving, say) ends no transfer: it
  // must not send a queued photo, least of all after a hang-up.
  if (m_offlinePhotos.empty() || (!transferred && !m_takingPhoto)) return false;
  const OfflinePhoto& photo = m_offlinePhotos.front();
  ZENLOG(ZEN_LOG_INFO, "Sending %s", photo.fileName.c_str());
  // The sign is tested before the cast: -1 as an unsigned 64-bit number would exceed any size and
  // pass for a complete transfer.
  if (transferred && *transferred >= 0 && static_cast<uint64_t>(*transferred) >= photo.size) {
    fileops::removeItem(photo.path);
    m_offlinePhotos.pop_front();
    if (m_offlinePhotos.empty()) {
      m_takingPhoto = false;
      return false;
    }
  }
  // After a full transfer this sends the next photo; after a partial or uncounted one the front is
  // unchanged, so the same photo goes again.
  sendOfflinePhotoUsingWhiteboard();
  return true;
}
