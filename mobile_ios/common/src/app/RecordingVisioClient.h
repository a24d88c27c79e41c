#pragma once

#include "IVisioClient.h"

#include <atomic>
#include <optional>

class RunRecord;

// Puts the run's records where the application hands video and photos to the conference client: each frame
// handed over and each frame taken for display is read for the counter the synthetic camera drew into it (a
// picture taken for display whose counter cannot be read is recorded as such), and each photo sent is measured.
// Everything else goes to the wrapped client unchanged.
class RecordingVisioClient : public IVisioClient {
 public:
  // The capture size the in-call screen asks of the camera, whose counter blocks are scaled with the picture.
  static constexpr int kCaptureWidth = 640;

  // Both must outlive this client.
  RecordingVisioClient(IVisioClient& inner, RunRecord& record);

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
  // The counter of a frame of the session's size, planar 4:2:0 (1 byte a pixel) or 24-bit RGB (3); none when the
  // frame is too short or too small to hold the counter blocks, is black there, a block is not clearly one level,
  // or the complement along the bottom does not agree with the counter.
  std::optional<uint16_t> readCounter(const LockableBufferData& frame, size_t bytesPerPixel) const;

  IVisioClient& inner;
  RunRecord& record;
  // The session's size as the client last told the application, which asks for it with every frame.
  std::atomic<uint16_t> sessionWidth{0};
  std::atomic<uint16_t> sessionHeight{0};
};
