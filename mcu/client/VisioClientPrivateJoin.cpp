// Joining a session's media: the video and audio set-ups of a join, the media connection through the filter, the
// leave, and the filter's announcements of remote streams and participants.
#include "BitmapHeader.h"
#include "QZSession.h"
#include "QZSessionManager.h"
#include "QZSystem.h"
#include "VideoHelper.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"
#include "VisioFormat.h"
#include "WaveFormat.h"
#include "ZenLog.h"

#include <filesystem>
#include <system_error>

namespace {

// A peer needs six tries: the other side may still be opening its own port.
constexpr int kPeerConnectionWaits = 6;
constexpr const char* kMediaServerService = "MCU";
// The network type this client logs in with: its media port is then not registered with the STUN endpoint.
constexpr uint32_t kOwnNetworkType = 4;

bool isRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

bool VisioClientPrivate::setupVideo() {
  // Set before any lock of ours: the filter waits for a callback in progress, and callbacks take our locks.
  filter->SetListener(this);
  VisioVideoProperties video;
  uint32_t sessionFormat = 0;
  {
    std::lock_guard<std::mutex> guard(propertiesLock);
    video = videoProperties;
    sessionFormat = sessionVideoFormat;
  }
  if (static_cast<int32_t>(video.frameRate) <= 0) {
    ZENLOG(ZEN_LOG_ERROR, "FPS number is invalid");
    printError(VISIO_ERROR_SESSION_PROPERTIES_UNDEFINED);
    return false;
  }
  uint32_t inputFormat = 0;
  {
    std::lock_guard<std::mutex> guard(mediaLock);
    inputFormat = videoInputFormat;
  }
  if (inputFormat == visio_format::kVideoNone) {
    ZENLOG(ZEN_LOG_INFO, "No video format specified, video input disabled");
  }
  if (!convertVideoFormatToCompression(filter->GetVideoInputMediaType())) {
    printError(VISIO_ERROR_BEGIN_COMPRESSION);
    return false;
  }
  if (VideoHelper* helper = VideoHelper::getInstance()) helper->setSize(video.width, video.height);
  uint64_t frameSize = 0;
  {
    std::lock_guard<std::mutex> guard(mediaLock);
    videoFrameSize = visio_format::frameSize(videoInputFormat, video.width, video.height);
    frameSize = videoFrameSize;
  }
  // Sized before the join lets the application commit: the encoder's set-up keeps the frames queued before it.
  uncompressedInputVideo.reset(false, kQueuedFrames * frameSize + kPacketSlack);
  prepareVideoQueues(video, sessionFormat);
  return true;
}

bool VisioClientPrivate::setupAudio() {
  VisioAudioProperties audio;
  {
    std::lock_guard<std::mutex> guard(propertiesLock);
    audio = audioProperties;
  }
  if (static_cast<int32_t>(audio.samplingRate) <= 0) {
    ZENLOG(ZEN_LOG_ERROR, "Sampling rate is invalid");
    printError(VISIO_ERROR_SESSION_PROPERTIES_UNDEFINED);
    return false;
  }
  bool inputDisabled = false;
  {
    std::lock_guard<std::mutex> guard(mediaLock);
    inputDisabled = audioInputFormat == visio_format::kAudioNone;
  }
  if (inputDisabled) ZENLOG(ZEN_LOG_INFO, "No audio format specified, audio input disabled");
  filter->Mute(audioMuted);
  if (!convertAudioFormatToCompression(filter->GetAudioInputMediaType())) {
    printError(VISIO_ERROR_BEGIN_COMPRESSION);
    return false;
  }
  prepareAudioQueues(audio);
  return true;
}

bool VisioClientPrivate::joinQZLib() {
  if (isJoinedSession()) return true;
  if (!setupVideo() || !setupAudio()) return false;
  if (isServerLost()) return false;
  std::shared_ptr<QZSession> session;
  if (sessionSystem) {
    QZSessionManager& sessions = sessionSystem->GetSessionManager();
    if (!sessions.JoinSession()) ZENLOG(ZEN_LOG_ERROR, "Unable to join session but continue...");
    session = sessions.GetActiveSession();
  }
  if (!session) {
    printError(VISIO_ERROR_SESSION_UNDEFINED);
    return false;
  }
  if (sessionSystem->GetStunFlag() && sessionSystem->GetNetworkType() != kOwnNetworkType) {
    sessionSystem->GetSTUNManager().Bind();
  }
  whiteboardId = session->GetId();
  setJoinedSession(true);
  return true;
}

bool VisioClientPrivate::joinMCU() {
  const std::shared_ptr<QZSession> session =
      sessionSystem ? sessionSystem->GetSessionManager().GetActiveSession() : nullptr;
  if (!session) {
    printError(VISIO_ERROR_SESSION_UNDEFINED);
    return false;
  }
  if (!session->UseRelay()) {
    const ZenInet publicAddress = session->GetFirstAddress();
    const ZenInet privateAddress = session->GetSecondAddress();
    ZENLOG(ZEN_LOG_INFO, "Connecting to user %s/%s", publicAddress.toString().c_str(),
           privateAddress.toString().c_str());
    return startMediaConnection(publicAddress, session->GetFirstPort(), privateAddress, session->GetSecondPort(),
                                false);
  }
  std::shared_ptr<QZSessionService> mediaServer;
  {
    QZServicesInfo& services = session->GetServices();
    const QZServicesInfo::iterator found = services.find(kMediaServerService);
    if (found != services.end()) mediaServer = found->second;
  }
  if (!mediaServer) {
    ZENLOG(ZEN_LOG_ERROR, "Want to use a P2P connection (MCU info NULL)");
    printError(VISIO_ERROR_NOT_IMPLEMENTED);
    return false;
  }
  const ZenInet publicAddress = mediaServer->GetFirstAddress();
  ZENLOG(ZEN_LOG_INFO, "Connecting to MCU %s", publicAddress.toString().c_str());
  return startMediaConnection(publicAddress, mediaServer->GetFirstPort(), mediaServer->GetSecondAddress(),
                              mediaServer->GetSecondPort(), true);
}

bool VisioClientPrivate::startMediaConnection(const ZenInet& publicAddress, uint16_t publicPort,
                                              const ZenInet& privateAddress, uint16_t privatePort, bool relay) {
  const std::string rootCertificate = directory + "/RootCertificate.crt";
  const std::string certificate = directory + "/AppCert.crt";
  const std::string key = directory + "/AppKey.pem";
  filter->UseMCU(relay);
  filter->SetRootCertificate(rootCertificate);
  filter->SetLogin(login);
  filter->SetPassword(password);
  filter->SetSessionId(whiteboardId);
  filter->SetCertificate(certificate, key);
  filter->SetAddress(publicAddress, publicPort, true);
  filter->SetAddress(privateAddress, privatePort, false);
  filter->SetLocalPort(localMediaPort);
  filter->UseDTLS(useDTLS);
  filter->SetPlainUdpFallback(plainUdpFallback);
  // Without these files the filter falls back to plain UDP: the credentials then travel only masked.
  if (useDTLS && relay && !isRegularFile(rootCertificate)) {
    ZENLOG(ZEN_LOG_ERROR, "No root certificate %s: the media server connection is not protected by DTLS",
           rootCertificate.c_str());
  } else if (useDTLS && !relay && (!isRegularFile(certificate) || !isRegularFile(key))) {
    ZENLOG(ZEN_LOG_ERROR, "No certificate %s or key %s: the peer connection is not protected by DTLS",
           certificate.c_str(), key.c_str());
  }
  if (!filter->StartListening()) {
    printError(VISIO_ERROR_SET_PORT);
    return false;
  }
  return connectMedia();
}

bool VisioClientPrivate::connectMedia() {
  std::unique_lock<std::mutex> guard(mediaLock);
  const uint32_t error = connectMediaLocked();
  // The quit refuses what the join still waited for, some of it unchecked: the join gives up, whatever it got.
  if (error != 0 || sessionInterrupted) {
    // Its port is closed again, so that the next join can open it.
    // A refused media server is named with the reason, so that the failure does not read as a network fault.
    const std::string refusal = error == VISIO_ERROR_CONNECT ? filter->GetConnectionError() : std::string();
    filter->StopListening();
    guard.unlock();
    if (sessionInterrupted) {
      // Nobody is to hear of a failure the quit made.
      ZENLOG(ZEN_LOG_INFO, "Media join cut off by the quit");
      return false;
    }
    printError(error,
               refusal.empty() ? std::string() : std::string(VISIO_CLIENT_ERRORS.find(error).text) + ": " + refusal);
    return false;
  }
  // Threads may start before the application can see the media joined: a frame it commits at once must start the
  // encoder, or the frames it queues keep its video input busy for good.
  enableMediaThreads(true);
  joinedMedia = true;
  return true;
}

uint32_t VisioClientPrivate::connectMediaLocked() {
  const CMediaType* audioType = filter->GetAudioInputMediaType();
  const CMediaType* videoType = filter->GetVideoInputMediaType();
  if (!audioType || !videoType || audioType->format.empty() || videoType->format.empty()) {
    return VISIO_ERROR_MEDIA_TYPE_UNDEFINED;
  }
  if (!filter->Connect()) return VISIO_ERROR_CONNECT;
  if (filter->GetUseMCU()) {
    if (!filter->WaitConnection()) return VISIO_ERROR_WAIT_CONNECTION;
    filter->EnableMuteControl(true);
    filter->Mute(audioMuted);
    const uint8_t videos = numVideos == -1 ? getMaxVideos() : static_cast<uint8_t>(numVideos);
    filter->SetNumVideo(videos);
    return 0;
  }
  for (int attempt = 0; attempt < kPeerConnectionWaits; ++attempt) {
    if (filter->WaitConnection()) return 0;
  }
  return VISIO_ERROR_WAIT_CONNECTION;
}

bool VisioClientPrivate::leaveMCU() {
  bool connected = false;
  {
    std::lock_guard<std::mutex> guard(mediaLock);
    joinedMedia = false;
    enableMediaThreads(false);
    connected = filter->IsConnected();
    if (connected) filter->Disconnect();
    filter->StopListening();
  }
  // Returns once no callback runs: none of them can queue media or start a thread after this.
  filter->SetListener(nullptr);
  stopMediaThreads();
  return connected;
}

bool VisioClientPrivate::isMediaConnected() { return filter->IsConnected(); }

void VisioClientPrivate::onAudioStream(const WaveFormat& format) {
  std::lock_guard<std::mutex> guard(audioOutputLock);
  if (audioMuted) return;
  pushMessage(std::make_shared<AudioOutputMessage>(visio_format::audioFormatFromWaveTag(format.formatTag), false));
}

void VisioClientPrivate::onVideoStream(uint8_t port, const BitmapHeader& header) {
  if (!isVideoPosition(port)) {
    ZENLOG(ZEN_LOG_WARNING, "Ignored a video stream at position %d", static_cast<int>(port));
    return;
  }
  std::lock_guard<std::mutex> guard(videoOutputLock);
  pushMessage(
      std::make_shared<VideoOutputMessage>(port, visio_format::videoFormatFromFourcc(header.compression), false));
}

void VisioClientPrivate::onUserStatus(const std::string& name, bool present) {
  pushMessage(std::make_shared<UserStatusMessage>(name, present));
  if (!present) return;
  // The newcomer gets a whole picture at once.
  keyFrameWanted = true;
}
