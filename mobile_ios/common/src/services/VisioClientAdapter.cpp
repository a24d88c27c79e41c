#include "VisioClientAdapter.h"

#include "VisioClient.h"

void VisioClientAdapter::destroyInstance() { VisioClient::destroyInstance(); }

void VisioClientAdapter::init() { VisioClient::getInstance()->init(); }

void VisioClientAdapter::setDirectory(const std::string& folder) { VisioClient::getInstance()->setDirectory(folder); }

void VisioClientAdapter::setServer(const std::string& host, uint16_t port) {
  VisioClient::getInstance()->setServer(host, port);
}

void VisioClientAdapter::setLocalMediaPort(uint16_t port) { VisioClient::getInstance()->setLocalMediaPort(port); }

void VisioClientAdapter::setStunPort(uint16_t port) { VisioClient::getInstance()->setStunPort(port); }

void VisioClientAdapter::setWhiteboardPort(uint16_t port) { VisioClient::getInstance()->setWhiteboardPort(port); }

void VisioClientAdapter::setWhiteboardEnabled(bool enabled) {
  VisioClient::getInstance()->setWhiteboardEnabled(enabled);
}

bool VisioClientAdapter::connect() { return VisioClient::getInstance()->connect(); }

bool VisioClientAdapter::stopQZLib() { return VisioClient::getInstance()->stopQZLib(); }

bool VisioClientAdapter::login(const std::string& login, const std::string& password) {
  return VisioClient::getInstance()->login(login, password);
}

bool VisioClientAdapter::disconnect(bool force) { return VisioClient::getInstance()->disconnect(force); }

bool VisioClientAdapter::hangUp(bool force) { return VisioClient::getInstance()->hangUp(force); }

bool VisioClientAdapter::getContacts(std::vector<VisioContact>& contacts) {
  return VisioClient::getInstance()->getContacts(contacts);
}

bool VisioClientAdapter::callUser(const std::string& login) { return VisioClient::getInstance()->callUser(login); }

bool VisioClientAdapter::callUsers(const std::vector<std::string>& logins) {
  return VisioClient::getInstance()->callUsers(logins);
}

bool VisioClientAdapter::canCall() { return VisioClient::getInstance()->canCall(); }

bool VisioClientAdapter::joinQZLib() { return VisioClient::getInstance()->joinQZLib(); }

bool VisioClientAdapter::joinMCU() { return VisioClient::getInstance()->joinMCU(); }

bool VisioClientAdapter::leaveMCU() { return VisioClient::getInstance()->leaveMCU(); }

bool VisioClientAdapter::joinWhiteboard() { return VisioClient::getInstance()->joinWhiteboard(); }

bool VisioClientAdapter::leaveWhiteboard() { return VisioClient::getInstance()->leaveWhiteboard(); }

uint32_t VisioClientAdapter::getWhiteboardId() { return VisioClient::getInstance()->getWhiteboardId(); }

uint8_t VisioClientAdapter::getMaxVideos() { return VisioClient::getInstance()->getMaxVideos(); }

uint8_t VisioClientAdapter::getParticipantCount() { return VisioClient::getInstance()->getParticipantCount(); }

uint64_t VisioClientAdapter::getVideoFrameSize() { return VisioClient::getInstance()->getVideoFrameSize(); }

uint8_t VisioClientAdapter::getVideoFps() { return VisioClient::getInstance()->getVideoFps(); }

uint16_t VisioClientAdapter::getVideoWidth() { return VisioClient::getInstance()->getVideoWidth(); }

uint16_t VisioClientAdapter::getVideoHeight() { return VisioClient::getInstance()->getVideoHeight(); }

bool VisioClientAdapter::setVideoInputFormat(int32_t format) {
  return VisioClient::getInstance()->setVideoInputFormat(format);
}

bool VisioClientAdapter::setVideoOutputFormat(int32_t format) {
  return VisioClient::getInstance()->setVideoOutputFormat(format);
}

bool VisioClientAdapter::setAudioInputFormat(int32_t format) {
  return VisioClient::getInstance()->setAudioInputFormat(format);
}

bool VisioClientAdapter::setAudioOutputFormat(int32_t format) {
  return VisioClient::getInstance()->setAudioOutputFormat(format);
}

void VisioClientAdapter::setAudioInputRate(int32_t rate) { VisioClient::getInstance()->setAudioInputRate(rate); }

void VisioClientAdapter::setAudioOutputRate(int32_t rate) { VisioClient::getInstance()->setAudioOutputRate(rate); }

bool VisioClientAdapter::setAudioMuted(bool muted) { return VisioClient::getInstance()->setAudioMuted(muted); }

std::shared_ptr<VisioMessage> VisioClientAdapter::getMessage() { return VisioClient::getInstance()->getMessage(); }

bool VisioClientAdapter::setVideo(int32_t position, const std::string& login) {
  return VisioClient::getInstance()->setVideo(position, login);
}

bool VisioClientAdapter::unsetVideo(int32_t position) { return VisioClient::getInstance()->unsetVideo(position); }

int32_t VisioClientAdapter::sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId) {
  return VisioClient::getInstance()->sendImage(data, size, whiteboardId);
}

LockableBufferData VisioClientAdapter::lockInputVideo(uint64_t size) {
  return VisioClient::getInstance()->lockInputVideo(size);
}

void VisioClientAdapter::unlockInputVideo(const LockableBufferData& frame) {
  VisioClient::getInstance()->unlockInputVideo(frame);
}

LockableBufferData VisioClientAdapter::lockOutputVideo(int32_t position) {
  return VisioClient::getInstance()->lockOutputVideo(position);
}

void VisioClientAdapter::unlockOutputVideo(int32_t position, const LockableBufferData& frame) {
  VisioClient::getInstance()->unlockOutputVideo(position, frame);
}

LockableBufferData VisioClientAdapter::lockInputAudio(uint64_t size) {
  return VisioClient::getInstance()->lockInputAudio(size);
}

void VisioClientAdapter::unlockInputAudio(const LockableBufferData& samples) {
  VisioClient::getInstance()->unlockInputAudio(samples);
}

LockableBufferData VisioClientAdapter::lockOutputAudio(uint64_t size) {
  return VisioClient::getInstance()->lockOutputAudio(size);
}

void VisioClientAdapter::unlockOutputAudio(const LockableBufferData& samples) {
  VisioClient::getInstance()->unlockOutputAudio(samples);
}

bool VisioClientAdapter::isVideoInputBusy() { return VisioClient::getInstance()->isVideoInputBusy(); }

bool VisioClientAdapter::isAudioInputBusy() { return VisioClient::getInstance()->isAudioInputBusy(); }

void VisioClientAdapter::logStats() { VisioClient::getInstance()->logStats(); }
