/*
 * Turns the answers to requested actions and the conference client's messages into state changes,
 * client calls and screen updates. The constructor registers two slots: one takes the answers and
 * chains the next step, such as a login after a connect, and the other takes the messages. Screen
 * work is posted to the main loop through the performOn helpers, except for the contact and the
 * video previews, which are called directly. Both slots share the call flags, which decide whether
 * a hang-up still has a conference to leave and whether the call screen is still to be closed.
 */
#include "ViewControllerWrapper.h"

#include "Helpers.h"
#include "IBatchFiler.h"
#include "ICameraScreen.h"
#include "IMainScreen.h"
#include "IVisioClient.h"
#include "ReceivedFileName.h"
#include "VisioActionsThread.h"
#include "VisioCodec.h"
#include "VisioContact.h"
#include "ZenLog.h"

#include "MainLoop.h"
#include "FileOps.h"
#include "Paths.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

namespace fs = std::filesystem;
namespace fileops = platform::fileops;

namespace {

using ImageBytes = std::shared_ptr<const uint8_t[]>;

constexpr const char* kCertificateName = "RootCertificate";
constexpr const char* kCertificateType = "crt";

// Values of a progress message's "dialog"; showProgress takes any other value as the end of the
// display.
enum class ProgressDialog : int32_t { Begin = 0, GoesOn = 1 };

}  // namespace

ViewControllerWrapper::ViewControllerWrapper(IMainScreen& viewController, IBatchFiler& batchFiler)
    : m_viewController(viewController), m_batchFiler(batchFiler) {
  // The slots capture a bare this, so neither may run once this object is gone; the destructor
  // therefore destroys the thread instance first.
  VisioActionsThread::createInstance()->connectSlots([this](const ActionPtr& action) { onReceiveAction(action); },
                                                     [this](const ActionPtr& action) { onReceiveMessage(action); });
}

ViewControllerWrapper::~ViewControllerWrapper() {
  // Goes before the client, because the slots call visioClient() for as long as they run.
  VisioActionsThread::destroyInstance();
  visioClient().destroyInstance();
}

void ViewControllerWrapper::setCameraViewController(const std::shared_ptr<ICameraScreen>& screen) {
  // The screen is replaced under the lock because the slots look it up from other threads. The
  // wrapper does not keep it alive.
  std::lock_guard<std::mutex> guard(m_cameraLock);
  m_cameraViewController = screen;
}

void ViewControllerWrapper::setServer(const std::string& host, int32_t port) {
  m_host = host;
  m_port = port;
}

void ViewControllerWrapper::setCredentials(const std::string& login, const std::string& password) {
  // Both strings change under one lock, so credentials() cannot pair a new login with an old
  // password.
  std::lock_guard<std::mutex> guard(m_credentialsLock);
  m_login = login;
  m_password = password;
}

std::pair<std::string, std::string> ViewControllerWrapper::credentials() const {
  std::lock_guard<std::mutex> guard(m_credentialsLock);
  return {m_login, m_password};
}

void ViewControllerWrapper::onReceiveAction(const ActionPtr& action) {
  // Read for every action, though only Connect, Login, Join and SendImage look at it.
  const bool result = action->get<bool>("result");
  switch (static_cast<ActionType>(action->code())) {
    case ActionType::Init:
      prepareDataFolder();
      performOnMainScreen(&IMainScreen::initialized);
      break;
    case ActionType::Connect:
      if (result) {
        // None while the actions thread is being destroyed: its last answers chain nothing.
        if (VisioActionsThread* actions = VisioActionsThread::getInstance()) {
          const auto [login, password] = credentials();
          actions->postLogin(login, password);
        }
      } else if (isIPv6OnlyNetwork()) {
        // There the connection is made by the login itself.
        m_state = Connected;
        performOnMainScreen(&IMainScreen::onConnected);
      }
      break;
    case ActionType::Login:
      m_state = result ? Connected : ConnectionFailed;
      performOnMainScreen(result ? &IMainScreen::onConnected : &IMainScreen::onConnectError);
      break;
    case ActionType::Disconnect:
      m_state = DisconnectedOnRequest;
      break;
    case ActionType::HangUp:
      // Reading and clearing the flag in one step lets only one hang-up per join leave the
      // conference. A further one finds it false, and so sends the batch and closes the call
      // screen instead.
      if (m_inCall.exchange(false)) {
        visioClient().leaveMCU();
        visioClient().leaveWhiteboard();
      } else {
        performOnMainScreen(&IMainScreen::sendCurrentBatch);
        hideCallScreen();
      }
      break;
    case ActionType::Join:
      if (!result) break;
      performOnMainScreen(&IMainScreen::onJoined);
      // Lets hideCallScreen act again, once, for the new call.
      m_callScreenHidden = false;
      m_inCall = true;
      m_disconnected = false;
      visioClient().joinMCU();
      visioClient().joinWhiteboard();
      break;
    case ActionType::SendImage:
      // An image that did not go out is kept for the offline batch.
      if (!result) fileUnsentImage(*action);
      break;
    default:
      break;
  }
}

void ViewControllerWrapper::onReceiveMessage(const ActionPtr& action) {
  switch (static_cast<ActionType>(action->code())) {
    case ActionType::ShouldJoin:
      performOnMainScreen(&IMainScreen::onShouldJoin);
      break;
    case ActionType::CallEnded:
      // Only posted here: the conference is left when the hang-up's answer reaches
      // onReceiveAction, if the call was still on.
      if (VisioActionsThread* actions = VisioActionsThread::getInstance()) actions->postHangUp();
      hideCallScreen();
      performOnMainScreen(&IMainScreen::onUncalled);
      break;
    case ActionType::Called: {
      const VisioContact contact = action->get<VisioContact>("contact");
      m_viewController.setContact(contact);
      performOnMainScreen(&IMainScreen::onCalled);
      break;
    }
    case ActionType::Progress:
      showProgress(action->get<int32_t>("dialog"), action->get<int32_t>("progress"), action->get<int32_t>("total"));
      break;
    case ActionType::TakePhoto: {
      const uint32_t whiteboardId = action->get<uint32_t>("wbId");
      performOnCameraScreen([whiteboardId](ICameraScreen& screen) { screen.takePhoto(whiteboardId); });
      break;
    }
    case ActionType::SwitchFlash:
      performOnCameraScreen([](ICameraScreen& screen) { screen.switchFlash(); });
      break;
    case ActionType::SwitchCamera:
      performOnCameraScreen([](ICameraScreen& screen) { screen.switchCamera(); });
      break;
    case ActionType::Disconnected:
      // After the user's own disconnection a server loss is not news.
      if (m_state != DisconnectedOnRequest) {
        performOnMainScreen(&IMainScreen::disconnected);
        m_disconnected = true;
      }
      break;
    case ActionType::VideoOutput: {
      const int32_t pos = action->get<int32_t>("pos");
      // The codec's remote positions are one above the client's outputs: output 0 is position 1.
      // An output without a name is left as it is.
      const std::string name = VisioCodec::getInstance()->getName(pos + 1);
      if (name.empty()) break;
      visioClient().setVideo(pos, name);
      updateVideoPreviews();
      break;
    }
    case ActionType::UserStatus:
      applyPresence(action->get<std::string>("login"), action->get<bool>("present"));
      break;
    case ActionType::ReceivedImage:
      saveReceivedImage(*action);
      break;
    case ActionType::ReceivedPdf:
      saveReceivedPdf(*action);
      break;
    default:
      break;
  }
}

// Posts the closing at most once between two joins; the exchange settles it even when both slots
// arrive at the same moment.
void ViewControllerWrapper::hideCallScreen() {
  // The user's hang-up and the end of the call both end here: the later one would close whatever screen the user
  // opened since, such as the offline one.
  if (!m_callScreenHidden.exchange(true)) performOnMainScreen(&IMainScreen::hideCamera);
}

// Puts the bundled certificate into the data folder unless a file of that name is there, so an
// existing one is not replaced. Failures are only logged, and the client is given the folder in
// either case.
void ViewControllerWrapper::prepareDataFolder() {
  const fs::path dataFolder = getMobileFolder();
  const fs::path target = dataFolder / (std::string(kCertificateName) + "." + kCertificateType);
  if (!fileops::exists(target)) {
    fileops::FileError error;
    if (!fileops::createFolder(dataFolder, &error)) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to create directory: %s (%s)", error.description.c_str(), error.reason.c_str());
    }
    // When the lookup finds nothing, the source falls back to "RootCertificate.crt" directly in
    // the resources folder.
    const fs::path source = platform::pathForResource(kCertificateName, kCertificateType)
                                .value_or(platform::resourcesDirectory() / target.filename());
    if (!fileops::copyFile(source, target, &error)) {
      ZENLOG(ZEN_LOG_ERROR, "Unable to copy certificate to %s: %s (%s)", target.c_str(), error.description.c_str(),
             error.reason.c_str());
    }
  }
  visioClient().setDirectory(dataFolder.string());
}

void ViewControllerWrapper::fileUnsentImage(Action& action) {
  const ImageBytes data = action.get<ImageBytes>("data");
  const uint64_t size = action.get<uint64_t>("size");
  // The action drops its reference to the image; the local one keeps the bytes alive until they
  // are copied below.
  action.set<ImageBytes>("data", nullptr);
  if (!data) return;
  // The batch lives on the main thread; the request's buffer does not go there.
  std::vector<uint8_t> jpeg(data.get(), data.get() + size);
  // Both steps share one task, so the photo is filed before the type file with no other main-loop
  // task in between.
  performOnMain([this, jpeg = std::move(jpeg)] {
    m_batchFiler.addPhotoToCurrentBatch(jpeg);
    m_batchFiler.addTypeTextFileToCurrentBatch();
  });
}

void ViewControllerWrapper::showProgress(int32_t dialog, int32_t progress, int32_t total) {
  if (dialog == static_cast<int32_t>(ProgressDialog::Begin)) {
    performOnCameraScreen([](ICameraScreen& screen) { screen.setProgress(0.0f); });
  } else if (dialog == static_cast<int32_t>(ProgressDialog::GoesOn)) {
    // A total of 0 or less gives 0 instead of a division by it; 3 of 4 gives 0.75, and 5 of 4 is
    // held at 1.
    const float fraction =
        total <= 0 ? 0.0f : std::clamp(static_cast<float>(progress) / static_cast<float>(total), 0.0f, 1.0f);
    performOnCameraScreen([fraction](ICameraScreen& screen) { screen.setProgress(fraction); });
  } else {
    performOnCameraScreen([progress](ICameraScreen& screen) { screen.hideProgress(progress); });
  }
}

// Gives a login that appears a position, or finds the one it has, and marks it active or inactive.
// The client is told only during a call; outside one, only the codec's table changes.
void ViewControllerWrapper::applyPresence(const std::string& login, bool present) {
  const int32_t maxVideos = visioClient().getMaxVideos();
  VisioCodec& codec = *VisioCodec::getInstance();
  int32_t position = codec.getPosition(login);
  if (present) {
    if (position < 0) {
      // Remote position p shows the client's output p - 1, which must be below the maximum.
      position = codec.getFreePosition();
      // With a maximum of 4, position 4 is accepted and becomes output 3, while position 5 is
      // refused and the login stays without a video.
      if (position < 0 || position > maxVideos) return;
    }
    codec.setName(position, login);
    if (m_inCall) visioClient().setVideo(position - 1, login);
  } else {
    // A login that never got a position has nothing to clear.
    if (position < 0) return;
    if (m_inCall) visioClient().unsetVideo(position - 1);
  }
  // For a login that leaves, only the active mark changes here; its name is not removed from the
  // position.
  codec.setActive(position, present);
  updateVideoPreviews();
}

void ViewControllerWrapper::saveReceivedImage(const Action& action) {
  const ImageBytes data = action.get<ImageBytes>("data");
  const int32_t size = action.get<int32_t>("size");
  if (!data || size < 0) return;
  const std::span<const uint8_t> photo(data.get(), static_cast<size_t>(size));
  // Named by its content, a photo received twice lands in the same file. The observer hears only
  // of photos that were written.
  if (!saveToPhotos(md5Hex(photo) + ".jpg", action)) return;
  // Copied once, so the pointer tested is the pointer called.
  if (ReceivedPhotoObserver* const observer = m_receivedPhotoObserver) observer->photoReceived(photo);
}

void ViewControllerWrapper::saveReceivedPdf(const Action& action) {
  const std::string& given = action.get<std::string>("filename");
  const std::optional<std::string> fileName = receivedFileName(given);
  if (!fileName) {
    // The name is the remote side's: not written to the log as it is.
    ZENLOG(ZEN_LOG_ERROR, "Received document refused: unusable file name of %zu bytes", given.size());
    return;
  }
  saveToPhotos(*fileName, action);
}

// Returns whether the file was written. A folder that cannot be created is only logged, since the
// write that follows decides the result.
bool ViewControllerWrapper::saveToPhotos(const std::string& fileName, const Action& action) {
  const ImageBytes data = action.get<ImageBytes>("data");
  const int32_t size = action.get<int32_t>("size");
  // saveReceivedPdf relies on this check; a negative size would turn into a huge one in the cast
  // below.
  if (!data || size < 0) return false;
  const fs::path photos = getPhotosFolder();
  fileops::FileError error;
  if (!fileops::createFolder(photos, &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to create directory %s: %s (%s)", photos.c_str(), error.description.c_str(),
           error.reason.c_str());
  }
  const fs::path file = photos / fileName;
  // Written atomically, so that a reader of the folder does not meet a half-written file.
  const bool written =
      fileops::writeFileAtomically(file, std::span<const uint8_t>(data.get(), static_cast<size_t>(size)), 0644, &error);
  if (!written) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to write %s: %s (%s)", file.c_str(), error.description.c_str(),
           error.reason.c_str());
  }
  performOnCameraScreen([](ICameraScreen& screen) { screen.updateGallery(); });
  return written;
}

void ViewControllerWrapper::updateVideoPreviews() {
  // Runs on the caller's thread with the camera lock already released; the shared pointer keeps
  // the screen alive during the call.
  if (const std::shared_ptr<ICameraScreen> screen = cameraScreen()) screen->updateVideoPreviews();
}

// Runs the task on the main loop unless the wrapper has gone by then, which the weak token shows.
// Tasks may therefore capture this, provided the wrapper is destroyed on the main thread, where it
// cannot vanish between the check and the task.
void ViewControllerWrapper::performOnMain(std::function<void()> task) {
  platform::mainLoop().post([alive = std::weak_ptr<const bool>(m_alive), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

void ViewControllerWrapper::performOnMainScreen(void (IMainScreen::*call)()) {
  // The main screen is held by reference, so it must outlive the wrapper.
  performOnMain([this, call] { (m_viewController.*call)(); });
}

void ViewControllerWrapper::performOnCameraScreen(std::function<void(ICameraScreen&)> call) {
  std::weak_ptr<ICameraScreen> target;
  {
    std::lock_guard<std::mutex> guard(m_cameraLock);
    // Without a screen nothing is posted. The target is fixed here, so a screen set later does not
    // receive a call meant for the earlier one.
    if (m_cameraViewController.expired()) return;
    target = m_cameraViewController;
  }
  // The screen may be gone by the time the main thread gets to it.
  performOnMain([target, call = std::move(call)] {
    if (const std::shared_ptr<ICameraScreen> screen = target.lock()) call(*screen);
  });
}

std::shared_ptr<ICameraScreen> ViewControllerWrapper::cameraScreen() const {
  std::lock_guard<std::mutex> guard(m_cameraLock);
  // Gives the caller a share in the screen, or null once it is gone.
  return m_cameraViewController.lock();
}
