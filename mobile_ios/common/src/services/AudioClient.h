#pragma once

#include "AudioClientDelegate.h"
#include "AudioQueue.h"
#include "AudioUnit.h"
#include "NotificationCenter.h"
#include "TelephonySdk.h"
#include "VisioContact.h"
#include "ZenDropCounter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TwilioDelegate;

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
  // Takes effect at the next updateAudioRoute.
  void setSpeakerOn(bool speakerOn) { m_speakerOn = speakerOn; }

  // Starts the audio road of the mode: true in mode 0 with nothing started, false for a mode without a road. In
  // conference mode the answer does not tell whether the device started: the delegate is told when it has.
  bool start();
  void stop();
  // Plays through the loudspeaker or the receiver as the speaker flag says, and drops the conference client's
  // queued audio so that playback restarts without a lag.
  void updateAudioRoute();

  // Conference mode runs the audio unit; the audio queues are a back-end the application never chooses.
  void setUseAudioUnits(bool useAudioUnits) { m_useAudioUnits = useAudioUnits; }

  // The audio unit back-end. Starting it again while it runs does nothing.
  bool startAudioUnits();
  void stopAudioUnits();
  // The unit's capture and playback callbacks, on the device's thread: they allocate nothing and log only errors.
  platform::OSStatus renderAudioUnit(platform::AudioUnitRenderActionFlags& flags,
                                     const platform::AudioTimeStamp& timeStamp, uint32_t busNumber,
                                     uint32_t numberFrames);
  platform::OSStatus audioUnitOutputCallback(uint32_t numberFrames, platform::AudioBufferList& data);

  // The audio queue back-end.
  bool startAudioQueues();
  void stopAudioQueues();
  void audioQueueInputCallback(platform::AudioQueue& queue, platform::AudioQueueBufferRef buffer);
  void audioQueueOutputCallback(platform::AudioQueue& queue, platform::AudioQueueBufferRef buffer);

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

  // The telephone road.
  // Takes the valid numbers of the chosen telephony contacts (the others join through the application) and chooses
  // the call action; forgets the session.
  void setTwilioContacts(const std::vector<VisioContact>& contacts);
  // Fetches a capability token and places the call of the call action; true while a start or a call is under way.
  // A start that fails before a connection exists lets everything go, so the next one tries again.
  bool startTwilio();
  // Dials the first number to call; false when no connection was made.
  bool twilioCall();
  // Joins the session's conference once it runs, or creates it and has the service call the numbers. Called on the
  // main thread it goes on on the global queue and answers true.
  bool twilioJoinConference();
  bool twilioCallConference();
  bool isConferenceInProgress();
  // Hangs up, and ends a join that waits for its conference; the connection's callback completes the stop.
  void twilioDisconnect();
  // The body of a 200 reply to a GET of the address; empty otherwise. Blocks for the request time-out at most.
  static std::string httpGet(const std::string& url);

 private:
  friend class TwilioDelegate;
  // The capture area the unit renders into, made when the unit starts.
  static constexpr uint32_t kCaptureAreaBytes = 10240;
  static constexpr uint32_t kQueueBufferCount = 3;
  static constexpr uint32_t kQueueBufferBytes = 2048;

  AudioClient();
  ~AudioClient();

  // Sets up the audio session and starts the back-end; tells the delegate once started.
  void reallyStart();
  void addObservers();
  void removeObservers();
  void onInterruption(const platform::Notification& notification);
  // Fills a playback buffer of the queue back-end from the conference client's output, or with silence.
  void fillQueueBuffer(platform::AudioQueueBufferRef buffer);
  // Calls the delegate on the main thread: at once when already there, else posted.
  void tellDelegate(void (AudioClientDelegate::*event)());

  // The telephony SDK delegate's callbacks, on the main thread.
  void onTwilioConnected();
  void onTwilioDisconnected(const platform::TelephonyConnection& connection);
  void onTwilioFailed(const platform::TelephonyConnection& connection, const platform::TelephonyError& error);

  // The start's work once its SDK delegate exists.
  bool fetchTokenAndCall();
  // The join's work, on the global queue when the main thread asked for it.
  bool joinConference();
  // Asks the service whether the conference runs, a few times apart; false when it never does or on a hang-up.
  bool waitForConference();
  bool outgoingCallsAllowed() const;
  // Connects the device with the parameters and keeps the connection; false when none came.
  bool connectTwilio(platform::TelephonyParameters parameters);
  // "Login" and "SessionId" when known.
  platform::TelephonyParameters callParameters() const;
  std::string tokenUrl() const;
  // Empty without a conference service address.
  std::string conferenceUrl(bool withParticipants) const;
  // Lets the device and the SDK delegate go unless a connection was made.
  void releaseTwilioIfIdle();
  // Ends the call when the connection is the current one.
  void endTwilioCall(const platform::TelephonyConnection& connection);
  void waitForJoins();

  std::string readText(const std::string AudioClient::*field) const;
  void writeText(std::string AudioClient::*field, const std::string& text);

  std::atomic<int32_t> m_mode{kModeNone};
  std::atomic<bool> m_speakerOn{true};
  std::atomic<bool> m_started{false};
  std::atomic<AudioClientDelegate*> m_delegate{nullptr};
  std::atomic<int32_t> m_callAction{kCallNone};
  std::atomic<uint32_t> m_sessionId{0};

  // The back-ends: made and dropped by start and stop (on the main thread, or on the permission answer's thread).
  platform::AudioStreamBasicDescription m_inputFormat;
  platform::AudioStreamBasicDescription m_outputFormat;
  std::unique_ptr<platform::AudioQueue> m_inputQueue;
  std::unique_ptr<platform::AudioQueue> m_outputQueue;
  std::unique_ptr<platform::AudioUnit> m_audioUnit;
  // One buffer; its data is the capture area while the unit runs.
  platform::AudioBufferList m_inputBufferList;
  std::unique_ptr<uint8_t[]> m_captureArea;
  // Captured slices the conference client took no room for: full, or gone at the quit while the unit still runs.
  // Summarised, as the unit calls back many times a second.
  std::mutex m_refusedSlicesLock;
  ZenDropCounter m_refusedSlices{"captured slice"};
  std::optional<platform::NotificationCenter::Token> m_routeObserver;
  std::optional<platform::NotificationCenter::Token> m_interruptionObserver;
  bool m_useAudioUnits = true;

  mutable std::mutex m_textLock;
  std::string m_twilioUrl;
  std::string m_twilioConferenceUrl;
  std::string m_twilioCaller;
  std::string m_twilioCode;
  std::string m_callerLogin;
  std::vector<std::string> m_numbersToCall;

  const bool m_askValidationCode = true;
  // Set by a hang-up, read by a join between its attempts.
  std::atomic<bool> m_cancelled{false};
  // The device and its current connection are used on the main thread and by a join on the global queue.
  mutable std::mutex m_twilioLock;
  std::shared_ptr<TwilioDelegate> m_twilioDelegate;
  std::unique_ptr<platform::TelephonyDevice> m_twilioDevice;
  std::shared_ptr<platform::TelephonyConnection> m_twilioConnection;
  // Joins running on the global queue, which the destructor waits for.
  std::mutex m_joinLock;
  std::condition_variable m_joinEnded;
  int m_joinsRunning = 0;
};
