#pragma once

#include "LockableBuffer.h"
#include "VisioContact.h"
#include "VisioMessage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The conference client as the application sees it: the facade's operations under their own names. The process
// runs against the real facade; tests put a double in force.
class IVisioClient {
 public:
  virtual ~IVisioClient() = default;

  // Deletes the facade, at the application's quit: no later call makes a new one.
  virtual void destroyInstance() = 0;

  virtual void init() = 0;
  virtual void setDirectory(const std::string& folder) = 0;
  virtual void setServer(const std::string& host, uint16_t port) = 0;
  virtual void setLocalMediaPort(uint16_t port) = 0;
  virtual void setStunPort(uint16_t port) = 0;
  virtual void setWhiteboardPort(uint16_t port) = 0;
  virtual void setWhiteboardEnabled(bool enabled) = 0;

  virtual bool connect() = 0;
  virtual bool stopQZLib() = 0;
  // From any thread, at the application's quit: a connection to the session server being opened, every call waiting
  // for it and a media join waiting for the media server fail at once, and no later connect or login starts a
  // session again. Makes no facade.
  virtual void interruptSession() = 0;
  virtual bool login(const std::string& login, const std::string& password) = 0;
  virtual bool disconnect(bool force) = 0;
  virtual bool hangUp(bool force) = 0;
  virtual bool getContacts(std::vector<VisioContact>& contacts) = 0;
  virtual bool callUser(const std::string& login) = 0;
  virtual bool callUsers(const std::vector<std::string>& logins) = 0;
  virtual bool canCall() = 0;

  virtual bool joinQZLib() = 0;
  virtual bool joinMCU() = 0;
  virtual bool leaveMCU() = 0;
  virtual bool joinWhiteboard() = 0;
  virtual bool leaveWhiteboard() = 0;

  virtual uint32_t getWhiteboardId() = 0;
  virtual uint8_t getMaxVideos() = 0;
  virtual uint8_t getParticipantCount() = 0;
  virtual uint64_t getVideoFrameSize() = 0;
  virtual uint8_t getVideoFps() = 0;
  virtual uint16_t getVideoWidth() = 0;
  virtual uint16_t getVideoHeight() = 0;

  virtual bool setVideoInputFormat(int32_t format) = 0;
  virtual bool setVideoOutputFormat(int32_t format) = 0;
  virtual bool setAudioInputFormat(int32_t format) = 0;
  virtual bool setAudioOutputFormat(int32_t format) = 0;
  virtual void setAudioInputRate(int32_t rate) = 0;
  virtual void setAudioOutputRate(int32_t rate) = 0;
  virtual bool setAudioMuted(bool muted) = 0;

  virtual std::shared_ptr<VisioMessage> getMessage() = 0;
  virtual bool setVideo(int32_t position, const std::string& login) = 0;
  virtual bool unsetVideo(int32_t position) = 0;
  // Non-zero when the image went out.
  virtual int32_t sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId) = 0;

  virtual LockableBufferData lockInputVideo(uint64_t size) = 0;
  virtual void unlockInputVideo(const LockableBufferData& frame) = 0;
  virtual LockableBufferData lockOutputVideo(int32_t position) = 0;
  virtual void unlockOutputVideo(int32_t position, const LockableBufferData& frame) = 0;
  virtual LockableBufferData lockInputAudio(uint64_t size) = 0;
  virtual void unlockInputAudio(const LockableBufferData& samples) = 0;
  virtual LockableBufferData lockOutputAudio(uint64_t size) = 0;
  virtual void unlockOutputAudio(const LockableBufferData& samples) = 0;
  virtual bool isVideoInputBusy() = 0;
  virtual bool isAudioInputBusy() = 0;
  virtual void logStats() = 0;
};

// The conference client in force: the real facade unless a test has put another in place.
IVisioClient& visioClient();

// Puts a client in force for the whole process; nullptr restores the real facade. It must outlive its use.
void setVisioClient(IVisioClient* client);
