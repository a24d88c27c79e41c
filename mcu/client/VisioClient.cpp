/*
 * Keeps the process's single client and hands the application's calls to its VisioClientPrivate.
 * The instance is made on demand under creationLock and published under instanceLock, and a thread
 * that needs both takes them in that order. Most operations go straight to the core; what the
 * facade adds is the logged-in flag and the rules around it. A session starts with connect, which
 * runs the session thread, and then login, which refuses to work without that thread. The
 * operations use the core unchecked, which holds because getInstance publishes a client only once
 * its core exists.
 */
#include "VisioClient.h"

#include "NetworkFilterWrapperAdapter.h"
#include "VisioClientError.h"
#include "VisioClientPrivate.h"

#include <mutex>

namespace {

// Guards sharedClient and filterFactory. It is held just to read or replace them, not while a
// client is built or deleted.
std::mutex instanceLock;
// Taken by whoever makes the client, before the instance lock.
std::mutex creationLock;
VisioClient* sharedClient = nullptr;
VisioClient::FilterFactory filterFactory;

// A factory that returns null is not caught here: the constructor of VisioClientPrivate throws
// std::invalid_argument for it.
std::unique_ptr<INetworkFilterWrapper> makeFilter(const VisioClient::FilterFactory& factory) {
  if (factory) return factory();
  return std::make_unique<NetworkFilterWrapperAdapter>();
}

}  // namespace

// A client that already exists keeps the filter it was made with.
void VisioClient::setFilterFactory(FilterFactory factory) {
  std::lock_guard<std::mutex> guard(instanceLock);
  filterFactory = std::move(factory);
}

VisioClient* VisioClient::getInstance() {
  {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (sharedClient) return sharedClient;
  }
  // Made under a lock of its own, not the instance's: making the client takes its buffers' locks, and the audio
  // threads, holding one of those, come through here.
  std::lock_guard<std::mutex> making(creationLock);
  // A copy, so that the factory runs without the instance lock and may be replaced meanwhile. The
  // factory itself must not call getInstance, as its thread already holds creationLock.
  FilterFactory factory;
  {
    std::lock_guard<std::mutex> guard(instanceLock);
    // Asked again because another thread may have published a client while this one waited for
    // creationLock; without the second look, the later thread would make a second client and
    // overwrite the first.
    if (sharedClient) return sharedClient;
    factory = filterFactory;
  }
  // The constructor is private, which std::make_unique could not reach. If making the filter or
  // the core throws, the unique_ptr deletes the facade, sharedClient stays null and the next call
  // tries anew.
  std::unique_ptr<VisioClient> made(new VisioClient());
  made->privateClient = std::make_unique<VisioClientPrivate>(makeFilter(factory));
  std::lock_guard<std::mutex> guard(instanceLock);
  sharedClient = made.release();
  return sharedClient;
}

VisioClient* VisioClient::existingInstance() {
  std::lock_guard<std::mutex> guard(instanceLock);
  return sharedClient;
}

void VisioClient::destroyInstance() {
  VisioClient* doomed = nullptr;
  {
    std::lock_guard<std::mutex> guard(instanceLock);
    // The pointer is taken out under the lock but deleted after it is released: the deletion joins
    // the media threads, and one of them may be waiting for this very lock in getInstance or
    // existingInstance.
    doomed = sharedClient;
    sharedClient = nullptr;
  }
  delete doomed;
}

VisioClient::~VisioClient() {
  // The destructor's body runs before the members go, so the core is still there for the logout. A
  // facade whose core was never made is not logged in and skips this.
  if (loggedIn) logOut();
}

void VisioClient::init() { privateClient->init(); }

void VisioClient::setDirectory(const std::string& folder) { privateClient->setDirectory(folder); }

void VisioClient::setServer(const std::string& host, uint16_t port) { privateClient->setServer(host, port); }

void VisioClient::setLocalMediaPort(uint16_t port) { privateClient->setLocalMediaPort(port); }

void VisioClient::setPlainUdpFallback(bool allowed) { privateClient->setPlainUdpFallback(allowed); }

void VisioClient::setStunPort(uint16_t port) { privateClient->setStunPort(port); }

void VisioClient::setWhiteboardPort(uint16_t port) { privateClient->setWhiteboardPort(port); }

void VisioClient::setWhiteboardEnabled(bool enabled) { privateClient->setWhiteboardEnabled(enabled); }

// The call ends before the login it runs under. Both results are ignored and the flag is cleared
// even if either step reports failure.
void VisioClient::logOut() {
  privateClient->hangUp();
  privateClient->logoutQZLib();
  loggedIn = false;
}

bool VisioClient::connect() {
  if (privateClient->isSessionThreadRunning()) return true;
  // The flag can outlive the session thread; the old login is cleared away before a new thread
  // starts.
  if (loggedIn) logOut();
  return privateClient->startQZLib();
}

bool VisioClient::stopQZLib() { return privateClient->stopQZLib(); }

void VisioClient::interruptSession() { privateClient->interruptSession(); }

bool VisioClient::login(const std::string& login, const std::string& password) {
  if (!privateClient->isSessionThreadRunning()) {
    privateClient->printError(VISIO_ERROR_THREAD_NOT_STARTED);
    return false;
  }
  // A second login replaces the first: even if the new one fails, the old one is gone and loggedIn
  // is false.
  if (loggedIn) logOut();
  loggedIn = privateClient->connectQZLib(login, password);
  return loggedIn;
}

// The force argument has no effect.
bool VisioClient::disconnect(bool) {
  if (!loggedIn) return false;
  logOut();
  return true;
}

// Ends the call but keeps the login, unlike disconnect. The argument has no effect here either.
bool VisioClient::hangUp(bool) {
  if (!loggedIn) return true;
  return privateClient->hangUp();
}

bool VisioClient::getContacts(std::vector<VisioContact>& contacts) { return privateClient->getContacts(contacts); }

// A call to one user is a group call with a list of one.
bool VisioClient::callUser(const std::string& login) { return privateClient->callQZLib({login}); }

bool VisioClient::callUsers(const std::vector<std::string>& logins) { return privateClient->callQZLib(logins); }

bool VisioClient::canCall() { return privateClient->canCall(); }

uint32_t VisioClient::getWhiteboardId() { return privateClient->getWhiteboardId(); }

uint8_t VisioClient::getMaxVideos() { return privateClient->getMaxVideos(); }

uint8_t VisioClient::getParticipantCount() { return privateClient->getParticipantCount(); }

uint64_t VisioClient::getVideoFrameSize() { return privateClient->getVideoFrameSize(); }

// The four format setters answer true for whatever value they are given, so the result says
// nothing about whether the format is supported.
bool VisioClient::setVideoInputFormat(int32_t format) {
  privateClient->setVideoInputFormat(format);
  return true;
}

bool VisioClient::setVideoOutputFormat(int32_t format) {
  privateClient->setVideoOutputFormat(format);
  return true;
}

bool VisioClient::setAudioInputFormat(int32_t format) {
  privateClient->setAudioInputFormat(format);
  return true;
}

bool VisioClient::setAudioOutputFormat(int32_t format) {
  privateClient->setAudioOutputFormat(format);
  return true;
}

void VisioClient::setAudioInputRate(int32_t rate) { privateClient->setAudioInputRate(rate); }

void VisioClient::setAudioOutputRate(int32_t rate) { privateClient->setAudioOutputRate(rate); }

uint8_t VisioClient::getVideoFps() { return privateClient->getVideoFps(); }

uint16_t VisioClient::getVideoWidth() { return privateClient->getVideoWidth(); }

uint16_t VisioClient::getVideoHeight() { return privateClient->getVideoHeight(); }

std::shared_ptr<VisioMessage> VisioClient::getMessage() { return privateClient->getMessage(); }

bool VisioClient::setVideo(int32_t position, const std::string& login) {
  return privateClient->setVideo(position, login);
}

bool VisioClient::unsetVideo(int32_t position) { return privateClient->unsetVideo(position); }

bool VisioClient::setAudioMuted(bool muted) { return privateClient->setAudioMuted(muted); }

bool VisioClient::joinWhiteboard() { return privateClient->joinWhiteboard(); }

bool VisioClient::leaveWhiteboard() { return privateClient->leaveWhiteboard(); }

int32_t VisioClient::sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId) {
  return privateClient->sendImage(data, size, whiteboardId);
}

LockableBufferData VisioClient::lockInputVideo(uint64_t size) { return privateClient->lockInputVideo(size); }

void VisioClient::unlockInputVideo(const LockableBufferData& frame) { privateClient->unlockInputVideo(frame); }

LockableBufferData VisioClient::lockOutputVideo(int32_t position) { return privateClient->lockOutputVideo(position); }

void VisioClient::unlockOutputVideo(int32_t position, const LockableBufferData& frame) {
  privateClient->unlockOutputVideo(position, frame);
}

LockableBufferData VisioClient::lockInputAudio(uint64_t size) { return privateClient->lockInputAudio(size); }

void VisioClient::unlockInputAudio(const LockableBufferData& samples) { privateClient->unlockInputAudio(samples); }

LockableBufferData VisioClient::lockOutputAudio(uint64_t size) { return privateClient->lockOutputAudio(size); }

void VisioClient::unlockOutputAudio(const LockableBufferData& samples) { privateClient->unlockOutputAudio(samples); }

bool VisioClient::isVideoInputBusy() { return privateClient->isVideoInputBusy(); }

bool VisioClient::isAudioInputBusy() { return privateClient->isAudioInputBusy(); }

void VisioClient::logStats() { privateClient->logStats(); }

bool VisioClient::joinQZLib() { return privateClient->joinQZLib(); }

bool VisioClient::joinMCU() { return privateClient->joinMCU(); }

bool VisioClient::leaveMCU() { return privateClient->leaveMCU(); }
