#pragma once

#include "IVisioClient.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

class VisioClient;

// The real conference client: every operation goes to the process-wide facade, made on first use, until
// destroyInstance closes this client for good. The application's own threads (the video reader, the capture, the
// audio callbacks) may still call in while the facade goes and after: a call in progress keeps the facade until
// it returns, a buffer region locked keeps it until unlocked, and a later call answers as a failure or an empty
// value instead of making a new facade.
class VisioClientAdapter : public IVisioClient {
 public:
  // Closes this client, waits for the calls in progress and the regions held, and deletes the facade.
  void destroyInstance() override;
  void init() override;
  void setDirectory(const std::string& folder) override;
  void setServer(const std::string& host, uint16_t port) override;
  void setLocalMediaPort(uint16_t port) override;
  void setStunPort(uint16_t port) override;
  void setWhiteboardPort(uint16_t port) override;
  void setWhiteboardEnabled(bool enabled) override;
  bool connect() override;
  bool stopQZLib() override;
  void interruptSession() override;
  bool login(const std::string& login, const std::string& password) override;
  bool disconnect(bool force) override;
  bool hangUp(bool force) override;
  bool getContacts(std::vector<VisioContact>& contacts) override;
  bool callUser(const std::string& login) override;
  bool callUsers(const std::vector<std::string>& logins) override;
  bool canCall() override;
  bool joinQZLib() override;
  bool joinMCU() override;
  bool leaveMCU() override;
  bool joinWhiteboard() override;
  bool leaveWhiteboard() override;
  uint32_t getWhiteboardId() override;
  uint8_t getMaxVideos() override;
  uint8_t getParticipantCount() override;
  uint64_t getVideoFrameSize() override;
  uint8_t getVideoFps() override;
  uint16_t getVideoWidth() override;
  uint16_t getVideoHeight() override;
  bool setVideoInputFormat(int32_t format) override;
  bool setVideoOutputFormat(int32_t format) override;
  bool setAudioInputFormat(int32_t format) override;
  bool setAudioOutputFormat(int32_t format) override;
  void setAudioInputRate(int32_t rate) override;
  void setAudioOutputRate(int32_t rate) override;
  bool setAudioMuted(bool muted) override;
  std::shared_ptr<VisioMessage> getMessage() override;
  bool setVideo(int32_t position, const std::string& login) override;
  bool unsetVideo(int32_t position) override;
  int32_t sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId) override;
  LockableBufferData lockInputVideo(uint64_t size) override;
  void unlockInputVideo(const LockableBufferData& frame) override;
  LockableBufferData lockOutputVideo(int32_t position) override;
  void unlockOutputVideo(int32_t position, const LockableBufferData& frame) override;
  LockableBufferData lockInputAudio(uint64_t size) override;
  void unlockInputAudio(const LockableBufferData& samples) override;
  LockableBufferData lockOutputAudio(uint64_t size) override;
  void unlockOutputAudio(const LockableBufferData& samples) override;
  bool isVideoInputBusy() override;
  bool isAudioInputBusy() override;
  void logStats() override;
 private:
  // The operation on the facade, or the result type's empty value once closed.
  template <typename Operation>
  auto call(Operation operation);
  // A region that holds data counts as a use until it is unlocked.
  LockableBufferData lockRegion(const std::function<LockableBufferData(VisioClient&)>& lock);
  void unlockRegion(const LockableBufferData& region, const std::function<void(VisioClient&)>& unlock);
  void beginUse();
  void endUse();
  bool isSessionCut();

  std::mutex m_lock;
  std::condition_variable m_unused;
  bool m_closed = false;
  // Cut off for the quit: connect and login fail at once, also on a facade made since.
  bool m_sessionCut = false;
  // Calls in progress and regions held.
  size_t m_uses = 0;
};
