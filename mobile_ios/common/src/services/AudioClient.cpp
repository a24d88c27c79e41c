/*
 * Runs the life of the single audio client and picks the road a call's sound takes: none, the
 * telephone network, or the device's own capture and playback. For the last, a start goes through
 * the record permission, the session's set-up, the observers and then one of two back-ends, and
 * tells the delegate only once that back-end runs. A stop undoes this in the reverse spirit,
 * observers first. The mode and the back-end choice are read afresh by each start and stop, so
 * they must not change between the two. Texts are shared between threads under their own lock.
 */
#include "AudioClient.h"

#include "AudioSession.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "MainLoop.h"
#include "ZenLog.h"

namespace {

// Guards the pointer only, not the object it points to.
std::mutex audioClientLock;
AudioClient* audioClient = nullptr;

constexpr double kPlaybackRate = 44100.0;
// In seconds, and only a wish: at 44100 Hz it would be 882 frames, or 1764 bytes of 16-bit mono.
constexpr double kIoBufferDuration = 0.02;

// 16-bit mono linear PCM; the rate is set at each start.
platform::AudioStreamBasicDescription monoPcm() {
  using namespace platform;
  // One 16-bit sample on one channel makes a frame of 2 bytes, and one frame per packet makes the
  // packet 2 bytes as well. The leading 0 is the rate still to be set.
  return {0, kAudioFormatLinearPCM, kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked, 2, 1, 2, 1,
          16};
}

}  // namespace

AudioClient::AudioClient()
    : m_inputFormat(monoPcm()), m_outputFormat(monoPcm()), m_inputBufferList{{{1, kCaptureAreaBytes, nullptr}}} {}

AudioClient::~AudioClient() {
  // The conference client has stopped the logger by now: only a call still connected is worth a line, which
  // would start a log file of its own.
  bool connected = false;
  {
    // Held just for this look: joins on the global queue use the same lock, so keeping it while
    // waiting for them could block both sides.
    std::lock_guard<std::mutex> guard(m_twilioLock);
    connected = m_twilioDevice && m_twilioConnection;
  }
  if (connected) {
    twilioDisconnect();
  } else {
    // Lets a join that is between two attempts give up, so that the wait below is short.
    m_cancelled = true;
  }
  waitForJoins();
  // The device's callbacks would reach a destroyed client.
  {
    // Comes after the wait, when no join can still be using the device or its connection.
    std::lock_guard<std::mutex> guard(m_twilioLock);
    m_twilioConnection.reset();
    m_twilioDevice.reset();
    m_twilioDelegate.reset();
  }
  stopAudioUnits();
  stopAudioQueues();
  // Observers still held would call into a destroyed client.
  removeObservers();
}

AudioClient* AudioClient::createInstance() {
  std::lock_guard<std::mutex> guard(audioClientLock);
  if (!audioClient) audioClient = new AudioClient();
  return audioClient;
}

AudioClient* AudioClient::getInstance() {
  std::lock_guard<std::mutex> guard(audioClientLock);
  return audioClient;
}

// Clears the pointer under the lock but deletes outside it: the destructor waits for joins, and
// other threads must still be able to call getInstance meanwhile, which then answers null.
void AudioClient::destroyInstance() {
  AudioClient* doomed = nullptr;
  {
    std::lock_guard<std::mutex> guard(audioClientLock);
    doomed = audioClient;
    audioClient = nullptr;
  }
  delete doomed;
}

const char* AudioClient::modeName(int32_t mode) {
  switch (mode) {
    case kModeNone:
      return "None";
    case kModeTwilio:
      return "Twilio";
    case kModeMcu:
      return "MCU";
    default:
      return "Unknown";
  }
}

// Only the granted and undetermined cases lead to reallyStart, the second from the permission
// callback, possibly after this method has returned true.
bool AudioClient::start() {
  switch (m_mode) {
    case kModeNone:
      return true;
    case kModeTwilio:
      return startTwilio();
    case kModeMcu:
      break;
    default:
      return false;
  }
  platform::AudioSession& session = platform::AudioSession::shared();
  const platform::RecordPermission permission = session.recordPermission();
  switch (permission) {
    case platform::RecordPermission::kDenied:
      ZENLOG(ZEN_LOG_INFO, "Audio session record permission already denied");
      return false;
    case platform::RecordPermission::kGranted:
      ZENLOG(ZEN_LOG_INFO, "Audio session record permission already granted");
      reallyStart();
      return true;
    case platform::RecordPermission::kUndetermined:
      ZENLOG(ZEN_LOG_INFO, "Audio session record permission undetermined, request it");
      session.requestRecordPermission([this](bool granted) {
        ZENLOG(ZEN_LOG_INFO, "Audio record permission granted? %s", granted ? "yes" : "no");
        if (granted) reallyStart();
      });
      return true;
  }
  // Reached only by a value outside the three cases above, since each of them returns.
  ZENLOG(ZEN_LOG_INFO, "Audio session record permission unkown %d", static_cast<int>(permission));
  return true;
}

// A refused category, rate or buffer duration ends the start before any observer or back-end
// exists, and the delegate hears nothing.
void AudioClient::reallyStart() {
  platform::AudioSession& session = platform::AudioSession::shared();
  std::string error;
  if (!session.setCategory(platform::AudioSession::kCategoryPlayAndRecord, &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to set category: %s", error.c_str());
    return;
  }
  if (!session.setPreferredSampleRate(getAudioSampleRate(), &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to set sample rate: %s", error.c_str());
    return;
  }
  if (!session.setPreferredIoBufferDuration(kIoBufferDuration, &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to set preferred IO buffer duration: %s", error.c_str());
    return;
  }
  session.setActive(true);
  addObservers();
  // Logs what the session really uses, which may differ from the preferred values set above.
  ZENLOG(ZEN_LOG_INFO, "ioBufferDuration: %f, sampleRate: %u Hz", session.ioBufferDuration(),
         static_cast<unsigned>(session.sampleRate()));

  // The rates must be in place before the back-end starts, as the queues are created from these
  // formats.
  m_inputFormat.sampleRate = getAudioSampleRate();
  m_outputFormat.sampleRate = kPlaybackRate;
  // A back-end that fails must not leave observers behind for a client that is not running.
  if (!(m_useAudioUnits ? startAudioUnits() : startAudioQueues())) {
    removeObservers();
    return;
  }
  updateAudioRoute();
  m_started = true;
  tellDelegate(&AudioClientDelegate::onAudioStarted);
}

// On the telephone road this only hangs up. On the conference road the flag and the delegate
// follow once the back-end has stopped.
void AudioClient::stop() {
  switch (m_mode) {
    case kModeNone:
      return;
    case kModeTwilio:
      twilioDisconnect();
      return;
  }
  // The observers go first: the interruption observer works on the capture queue.
  removeObservers();
  if (m_useAudioUnits) {
    stopAudioUnits();
  } else {
    stopAudioQueues();
  }
  // Comes after the back-end's stop, because iOS reports an error when a session is deactivated
  // with audio still running.
  platform::AudioSession::shared().setActive(false);
  m_started = false;
  tellDelegate(&AudioClientDelegate::onAudioStopped);
}

// A refused route is logged and the queued audio is dropped all the same.
void AudioClient::updateAudioRoute() {
  std::string error;
  if (!platform::AudioSession::shared().overrideOutputToSpeaker(m_speakerOn, &error)) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to change audio route: %s", error.c_str());
  }
  IVisioClient& client = visioClient();
  // Locking and unlocking without copying anything is what discards the queue; with null data
  // there is nothing locked to give back.
  if (LockableBufferData queued = client.lockOutputAudio(0); queued.data) client.unlockOutputAudio(queued);
  if (LockableBufferData queued = client.lockInputAudio(0); queued.data) client.unlockInputAudio(queued);
}

void AudioClient::addObservers() {
  // A start after one that was never stopped keeps one observer of each.
  removeObservers();
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  // The null object accepts this notification from any sender, while the interruption observer
  // below listens to the shared session alone.
  m_routeObserver = center.observe(this, platform::notifications::kAudioRouteChange, nullptr,
                                   [](const platform::Notification&) {
                                     ZENLOG(ZEN_LOG_INFO, "Audio device route changed!");
                                     ZENLOG(ZEN_LOG_INFO, "sampleRate: %u Hz",
                                            static_cast<unsigned>(platform::AudioSession::shared().sampleRate()));
                                   });
  m_interruptionObserver =
      center.observe(this, platform::notifications::kAudioInterruption, &platform::AudioSession::shared(),
                     [this](const platform::Notification& notification) { onInterruption(notification); });
}

// Resetting the tokens makes a second call do nothing, which matters because start, stop and the
// destructor all come through here.
void AudioClient::removeObservers() {
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  if (m_routeObserver) center.remove(*m_routeObserver);
  if (m_interruptionObserver) center.remove(*m_interruptionObserver);
  m_routeObserver.reset();
  m_interruptionObserver.reset();
}

void AudioClient::onInterruption(const platform::Notification& notification) {
  const auto found = notification.userInfo.find(platform::notifications::kAudioInterruptionType);
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so a
  // malformed notification is ignored.
  const int* type = found == notification.userInfo.end() ? nullptr : std::any_cast<int>(&found->second);
  if (!type) return;
  // Type 1 is the beginning of an interruption and 0 its end. Only the capture queue is paused and
  // restarted; with the audio unit, the end just reactivates the session.
  if (*type == 1) {
    if (!m_useAudioUnits && m_inputQueue) m_inputQueue->pause();
  } else if (*type == 0) {
    platform::AudioSession::shared().setActive(true);
    if (!m_useAudioUnits && m_inputQueue) m_inputQueue->start();
  }
}

void AudioClient::tellDelegate(void (AudioClientDelegate::*event)()) {
  if (platform::mainLoop().isMainThread()) {
    // The atomic is read once into a local, so the pointer tested is the one called even if the
    // delegate changes meanwhile.
    if (AudioClientDelegate* delegate = m_delegate) (delegate->*event)();
    return;
  }
  // The instance may be gone by the time the loop runs the task.
  platform::mainLoop().post([event] {
    AudioClient* audio = getInstance();
    AudioClientDelegate* delegate = audio ? audio->getDelegate() : nullptr;
    if (delegate) (delegate->*event)();
  });
}

// The member pointer lets one locked accessor serve all the text fields; the copy is made before
// the lock is released.
std::string AudioClient::readText(const std::string AudioClient::*field) const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return this->*field;
}

void AudioClient::writeText(std::string AudioClient::*field, const std::string& text) {
  std::lock_guard<std::mutex> guard(m_textLock);
  this->*field = text;
}

std::string AudioClient::getTwilioUrl() const { return readText(&AudioClient::m_twilioUrl); }

void AudioClient::setTwilioUrl(const std::string& url) { writeText(&AudioClient::m_twilioUrl, url); }

std::string AudioClient::getTwilioConferenceUrl() const { return readText(&AudioClient::m_twilioConferenceUrl); }

void AudioClient::setTwilioConferenceUrl(const std::string& url) {
  writeText(&AudioClient::m_twilioConferenceUrl, url);
}

std::string AudioClient::getTwilioCaller() const { return readText(&AudioClient::m_twilioCaller); }

void AudioClient::setTwilioCaller(const std::string& caller) { writeText(&AudioClient::m_twilioCaller, caller); }

std::string AudioClient::getTwilioCode() const { return readText(&AudioClient::m_twilioCode); }

void AudioClient::setTwilioCode(const std::string& code) { writeText(&AudioClient::m_twilioCode, code); }

std::string AudioClient::getCallerLogin() const { return readText(&AudioClient::m_callerLogin); }

void AudioClient::setCallerLogin(const std::string& login) { writeText(&AudioClient::m_callerLogin, login); }

// The old number is dropped even when the new one normalises to nothing, so a bad number never
// leaves the previous one to be dialled.
void AudioClient::setNumberToCall(const std::string& number) {
  const std::string international = normalizePhoneNumber(number, true);
  std::lock_guard<std::mutex> guard(m_textLock);
  m_numbersToCall.clear();
  if (!international.empty()) m_numbersToCall.push_back(international);
}

std::vector<std::string> AudioClient::getNumbersToCall() const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return m_numbersToCall;
}
