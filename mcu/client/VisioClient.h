#pragma once

#include "INetworkFilterWrapper.h"
#include "LockableBuffer.h"
#include "VisioMessage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VisioClientPrivate;

// The application's one entry to the conference client: a process-wide facade over the core object.
class VisioClient {
 public:
  using FilterFactory = std::function<std::unique_ptr<INetworkFilterWrapper>()>;

  // The maker of the media filter of the next facade; none (the default) makes the real network filter.
  static void setFilterFactory(FilterFactory factory);
  // Makes the facade on first use; safe from any thread.
  static VisioClient* getInstance();
  // The facade if there is one; makes none. The caller keeps it from being destroyed while it uses it.
  static VisioClient* existingInstance();
  // Deletes the facade, if any; the next getInstance makes a new one.
  static void destroyInstance();

  virtual ~VisioClient();
  VisioClient(const VisioClient&) = delete;
  VisioClient& operator=(const VisioClient&) = delete;

  bool isLoggedIn() const { return loggedIn; }

  void init();
  void setDirectory(const std::string& folder);
  void setServer(const std::string& host, uint16_t port);
  void setLocalMediaPort(uint16_t port);
  // Lets the media connection fall back to plain UDP with a media server that does not speak DTLS, although the
  // data folder holds a root certificate; off by default, and logged as a warning when used.
  void setPlainUdpFallback(bool allowed);
  void setStunPort(uint16_t port);
  void setWhiteboardPort(uint16_t port);
  void setWhiteboardEnabled(bool enabled);

  // Session-server operations.
  // True at once while the session thread runs; otherwise logs out first when logged in, then starts it.
  bool connect();
  bool stopQZLib();
  // Safe from any thread, at the application's quit: a connection to the session server being opened, every call
  // waiting for it and every request of a media join waiting for the media server fail at once, and no later
  // connect or login starts a session again.
  void interruptSession();
  // Client error 21 and false unless the session thread runs; logs out first when logged in.
  bool login(const std::string& login, const std::string& password);
  // Hangs up and logs out when logged in; false when not.
  bool disconnect(bool force);
  // True when not logged in.
  bool hangUp(bool force);
  bool getContacts(std::vector<VisioContact>& contacts);
  bool callUser(const std::string& login);
  bool callUsers(const std::vector<std::string>& logins);

  bool canCall();
  uint32_t getWhiteboardId();
  uint8_t getMaxVideos();
  uint8_t getParticipantCount();
  uint64_t getVideoFrameSize();

  bool setVideoInputFormat(int32_t format);
  bool setVideoOutputFormat(int32_t format);
  bool setAudioInputFormat(int32_t format);
  bool setAudioOutputFormat(int32_t format);
  void setAudioInputRate(int32_t rate);
  void setAudioOutputRate(int32_t rate);
  uint8_t getVideoFps();
  uint16_t getVideoWidth();
  uint16_t getVideoHeight();

  std::shared_ptr<VisioMessage> getMessage();
  bool setVideo(int32_t position, const std::string& login);
  bool unsetVideo(int32_t position);
  bool setAudioMuted(bool muted);

  // The whiteboard: join and leave the session's, send an image to a board (0: the connected one). The join answers
  // true once it has run, joined or not (the whiteboard off, no session); a connection to the whiteboard that could
  // not be opened raises client error 7 besides.
  bool joinWhiteboard();
  bool leaveWhiteboard();
  int32_t sendImage(const uint8_t* data, uint32_t size, uint32_t whiteboardId);

  LockableBufferData lockInputVideo(uint64_t size);
  void unlockInputVideo(const LockableBufferData& frame);
  LockableBufferData lockOutputVideo(int32_t position);
  void unlockOutputVideo(int32_t position, const LockableBufferData& frame);
  LockableBufferData lockInputAudio(uint64_t size);
  void unlockInputAudio(const LockableBufferData& samples);
  LockableBufferData lockOutputAudio(uint64_t size);
  void unlockOutputAudio(const LockableBufferData& samples);
  bool isVideoInputBusy();
  bool isAudioInputBusy();
  void logStats();

  // Joins the session on the session server, then connects its media; leaving ends the call's media, false
  // when they were not connected.
  bool joinQZLib();
  bool joinMCU();
  bool leaveMCU();

 private:
  VisioClient() = default;

  // Hangs up and logs out, and clears the logged-in flag.
  void logOut();

  std::unique_ptr<VisioClientPrivate> privateClient;
  std::atomic<bool> loggedIn{false};
};
