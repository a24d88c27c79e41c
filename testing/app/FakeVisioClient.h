#pragma once

#include "IVisioClient.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// One operation the application called, with its arguments as text (bools as "true"/"false").
struct FakeVisioCall {
  std::string operation;
  std::vector<std::string> arguments;

  bool operator==(const FakeVisioCall&) const = default;
};

// What the fake's operations answer; a test changes it through script.
struct FakeVisioResults {
  bool connect = true;
  bool stopQZLib = true;
  bool login = true;
  bool disconnect = true;
  bool hangUp = true;
  bool getContacts = true;
  std::vector<VisioContact> contacts;  // appended by getContacts
  bool callUser = true;
  bool callUsers = true;
  bool canCall = true;
  bool joinQZLib = true;
  bool joinMCU = true;
  bool leaveMCU = true;
  bool joinWhiteboard = true;
  bool leaveWhiteboard = true;
  uint32_t whiteboardId = 0;
  uint8_t maxVideos = 4;
  uint8_t participantCount = 0;
  uint64_t videoFrameSize = 0;
  uint8_t videoFps = 15;
  uint16_t videoWidth = 320;
  uint16_t videoHeight = 240;
  bool setVideo = true;
  bool unsetVideo = true;
  int32_t sendImage = 1;
  bool videoInputBusy = false;
  bool audioInputBusy = false;
};

// The conference client for the application's tests: scripted results, a message queue the test fills, real media
// buffers (audio in stream mode), a log of the calls with their arguments, and per-operation hooks that may throw
// or block. The log leaves out getMessage and the media buffers' operations, which run in loops.
class FakeVisioClient : public IVisioClient {
 public:
  using Hook = std::function<void()>;
  static constexpr int32_t kVideoPositions = 4;

  FakeVisioClient();

  void script(const std::function<void(FakeVisioResults&)>& change);
  // Runs at the start of every call of the operation, outside the fake's lock.
  void setHook(const std::string& operation, Hook hook);

  void pushMessage(std::shared_ptr<VisioMessage> message);
  size_t pendingMessages() const;

  std::vector<FakeVisioCall> calls() const;
  // The operations called, in order, without their arguments.
  std::vector<std::string> operations() const;
  size_t count(const std::string& operation) const;
  void clearCalls();
  // The bytes of every image sent, in order.
  std::vector<std::vector<uint8_t>> sentImages() const;

  LockableBuffer& inputVideo() { return inputVideoBuffer; }
  LockableBuffer& outputVideo(int32_t position) { return outputVideoBuffers[position]; }
  LockableBuffer& inputAudio() { return inputAudioBuffer; }
  LockableBuffer& outputAudio() { return outputAudioBuffer; }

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
  // Logs the call, runs its hook and hands back the results in force after it.
  FakeVisioResults enter(const std::string& operation, std::vector<std::string> arguments = {});
  // Runs the hook only.
  FakeVisioResults enterQuietly(const std::string& operation);

  mutable std::mutex lock;
  FakeVisioResults results;
  std::map<std::string, Hook> hooks;
  std::deque<std::shared_ptr<VisioMessage>> messages;
  std::vector<FakeVisioCall> log;
  std::vector<std::vector<uint8_t>> images;

  LockableBuffer inputVideoBuffer;
  LockableBuffer outputVideoBuffers[kVideoPositions];
  LockableBuffer inputAudioBuffer;
  LockableBuffer outputAudioBuffer;
};

}  // namespace testing_support
