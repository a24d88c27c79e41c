#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Told when the audio road of a call has started or stopped; always called on the main thread.
class AudioClientDelegate {
 public:
  virtual ~AudioClientDelegate() = default;
  virtual void onAudioStarted() = 0;
  virtual void onAudioStopped() = 0;
};

// Moves the sound of a call between the device and the conference client, or has it go over the telephone network.
// One per process; the main screen sets it up, the actions thread reads the mode when it joins a call.
class AudioClient {
 public:
  // Audio modes.
  static constexpr int32_t kModeNone = 0;
  static constexpr int32_t kModeTwilio = 1;  // over the telephone network
  static constexpr int32_t kModeMcu = 2;     // through the conference's media server
  // Call actions of the telephone road.
  static constexpr int32_t kCallNone = 0;
  static constexpr int32_t kCallDial = 1;
  static constexpr int32_t kCallCreateConference = 2;
  static constexpr int32_t kCallJoinConference = 3;

  // Makes the instance once; nothing when it exists.
  static AudioClient* createInstance();
  // The instance, or null before its creation.
  static AudioClient* getInstance();
  static void destroyInstance();

  // "None", "Twilio", "MCU", or "Unknown" for any other mode.
  static const char* modeName(int32_t mode);

  AudioClient(const AudioClient&) = delete;
  AudioClient& operator=(const AudioClient&) = delete;

  int32_t getMode() const { return m_mode; }
  void setMode(int32_t mode) { m_mode = mode; }

  // Not owned.
  void setDelegate(AudioClientDelegate* delegate) { m_delegate = delegate; }
  AudioClientDelegate* getDelegate() const { return m_delegate; }
  bool isStarted() const { return m_started; }

  bool isSpeakerOn() const { return m_speakerOn; }
  void setSpeakerOn(bool speakerOn) { m_speakerOn = speakerOn; }

  // Texts of the telephone road: the token service's address, the conference service's address, the account's
  // caller number, the code returned with the token, and the user's login.
  std::string getTwilioUrl() const;
  void setTwilioUrl(const std::string& url);
  std::string getTwilioConferenceUrl() const;
  void setTwilioConferenceUrl(const std::string& url);
  std::string getTwilioCaller() const;
  void setTwilioCaller(const std::string& caller);
  std::string getTwilioCode() const;
  void setTwilioCode(const std::string& code);
  std::string getCallerLogin() const;
  void setCallerLogin(const std::string& login);

  int32_t getCallAction() const { return m_callAction; }
  void setCallAction(int32_t action) { m_callAction = action; }
  // The session of the current call; 0 when none.
  uint32_t getSessionId() const { return m_sessionId; }
  void setSessionId(uint32_t sessionId) { m_sessionId = sessionId; }

  // Keeps the number in international form as the only number to call; none when that form is empty.
  void setNumberToCall(const std::string& number);
  std::vector<std::string> getNumbersToCall() const;

 private:
  AudioClient() = default;
  ~AudioClient() = default;

  std::string readText(const std::string AudioClient::*field) const;
  void writeText(std::string AudioClient::*field, const std::string& text);

  std::atomic<int32_t> m_mode{kModeNone};
  std::atomic<bool> m_speakerOn{true};
  std::atomic<bool> m_started{false};
  std::atomic<AudioClientDelegate*> m_delegate{nullptr};
  std::atomic<int32_t> m_callAction{kCallNone};
  std::atomic<uint32_t> m_sessionId{0};

  mutable std::mutex m_textLock;
  std::string m_twilioUrl;
  std::string m_twilioConferenceUrl;
  std::string m_twilioCaller;
  std::string m_twilioCode;
  std::string m_callerLogin;
  std::vector<std::string> m_numbersToCall;
};
