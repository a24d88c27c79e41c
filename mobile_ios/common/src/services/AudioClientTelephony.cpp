// The telephone road of the audio client: a capability token, then a call to one number or into the session's
// conference through the telephony device.
#include "AudioClient.h"

#include "ConcurrentQueue.h"
#include "DeviceInfo.h"
#include "Helpers.h"
#include "MainLoop.h"
#include "Sleeper.h"
#include "TwilioDelegate.h"
#include "UrlConnection.h"
#include "ZenLog.h"

#include <algorithm>
#include <chrono>

namespace {

// As for the other web requests: the token fetch blocks the main thread.
constexpr std::chrono::milliseconds kTokenRequestTimeout{10000};
// Each unsuccessful query is followed by the delay, the last one included, so a join gives up
// after about 5 × 5 s = 25 s plus the time of the requests.
constexpr int kConferenceAttempts = 5;
constexpr std::chrono::milliseconds kConferenceRetryDelay{5000};

// Keeps the order of first appearance, which matters because twilioCall dials the first number.
void addOnce(std::vector<std::string>& list, const std::string& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// Session 42 gives "session_42". The same name goes into the connection parameters and the web
// queries, so both sides mean the same conference.
std::string conferenceName(uint32_t sessionId) { return "session_" + std::to_string(sessionId); }

}  // namespace

// Chooses how the next call is made. Duplicates count once, so two contacts sharing one valid
// number lead to a plain dial, while two different numbers, or one contact without a valid number,
// lead to a new conference. With no telephone contact at all, the client joins an existing
// conference.
void AudioClient::setTwilioContacts(const std::vector<VisioContact>& contacts) {
  std::vector<std::string> numbers;
  std::vector<std::string> otherParticipants;
  for (const VisioContact& contact : contacts) {
    if (!contact.twilio) continue;
    // Normalised before the check and the comparison, so that duplicates are compared in their
    // final form.
    const std::string number = normalizePhoneNumber(contact.phonenumber, true);
    if (isValidPhoneNumber(number)) {
      addOnce(numbers, number);
    } else {
      addOnce(otherParticipants, contact.login);
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_numbersToCall = numbers;
  }
  // The session is forgotten here, and joinConference refuses session 0, so a conference needs its
  // session ID set after this call.
  m_sessionId = 0;
  if (numbers.size() >= 2 || !otherParticipants.empty()) {
    m_callAction = kCallCreateConference;
    ZENLOG(ZEN_LOG_INFO, "setTwilioContacts, create conference");
  } else if (numbers.size() == 1) {
    m_callAction = kCallDial;
    ZENLOG(ZEN_LOG_INFO, "setTwilioContacts, dial");
  } else {
    m_callAction = kCallJoinConference;
    ZENLOG(ZEN_LOG_INFO, "setTwilioContacts, join conference");
  }
}

// The delegate object marks a start in progress or a running call. It is created under the lock,
// so of two simultaneous starts one goes on and the other returns true at once.
bool AudioClient::startTwilio() {
  {
    std::lock_guard<std::mutex> guard(m_twilioLock);
    if (m_twilioDelegate) return true;
    m_twilioDelegate = std::make_shared<TwilioDelegate>(*this);
  }
  // Clears the mark of an earlier twilioDisconnect, which would otherwise end the wait for a
  // conference at once.
  m_cancelled = false;
  const bool started = fetchTokenAndCall();
  // A delegate left behind after a failure would make the next start return true without calling.
  if (!started) releaseTwilioIfIdle();
  return started;
}

// Fetches the token, builds the device from it and starts the call that setTwilioContacts chose.
// It blocks for the length of the web request.
bool AudioClient::fetchTokenAndCall() {
  const std::string reply = httpGet(tokenUrl());
  std::string token = reply;
  // "token#code"; a reply with more separators is a token as a whole.
  const size_t separator = reply.find('#');
  // "abc#12" gives the token "abc" and the code "12", whereas "a#b#c" stays whole and sets no
  // code.
  if (separator != std::string::npos && reply.find('#', separator + 1) == std::string::npos) {
    token = reply.substr(0, separator);
    setTwilioCode(reply.substr(separator + 1));
  }
  if (token.empty()) {
    ZENLOG(ZEN_LOG_ERROR, "Twilio login error");
    return false;
  }
  platform::TelephonyCapabilities capabilities;
  {
    // The capabilities are copied out so that the logging below runs without the lock. A missing
    // capability is only logged here; outgoingCallsAllowed is what refuses the call later.
    std::lock_guard<std::mutex> guard(m_twilioLock);
    m_twilioDevice = std::make_unique<platform::TelephonyDevice>(token, m_twilioDelegate);
    capabilities = m_twilioDevice->capabilities();
  }
  if (capabilities.outgoing) {
    ZENLOG(ZEN_LOG_INFO, "Outgoing calls allowed");
  } else {
    ZENLOG(ZEN_LOG_ERROR, "Unable to make outgoing calls with current capabilities");
  }
  if (capabilities.incoming) {
    ZENLOG(ZEN_LOG_INFO, "Incoming calls allowed");
  } else {
    ZENLOG(ZEN_LOG_ERROR, "Unable to receive incoming calls with current capabilities");
  }

  const int32_t action = m_callAction;
  ZENLOG(ZEN_LOG_INFO, "CallAction %d", action);
  switch (action) {
    case kCallCreateConference:
    case kCallJoinConference:
      return twilioJoinConference();
    case kCallDial:
      return twilioCall();
  }
  ZENLOG(ZEN_LOG_ERROR, "No action to process");
  return false;
}

// Dials the first number only; setTwilioContacts chooses this road when there is exactly one.
bool AudioClient::twilioCall() {
  const std::vector<std::string> numbers = getNumbersToCall();
  if (numbers.empty()) {
    ZENLOG(ZEN_LOG_ERROR, "Phone numbers empty");
    return false;
  }
  if (numbers.front().empty()) {
    ZENLOG(ZEN_LOG_ERROR, "Phone number empty");
    return false;
  }
  if (!outgoingCallsAllowed()) return false;
  platform::TelephonyParameters parameters = callParameters();
  parameters["PhoneNumber"] = numbers.front();
  return connectTwilio(std::move(parameters));
}

// Joining can sleep for many seconds, so on the main thread it is moved to a background queue.
// True then means only that the join was queued, and the task itself cleans up after a failure. On
// another thread the join runs in place and startTwilio does the cleanup.
bool AudioClient::twilioJoinConference() {
  ZENLOG(ZEN_LOG_INFO, "Twilio joinConference");
  if (!platform::mainLoop().isMainThread()) return joinConference();
  {
    // Counted before the task is queued, so that waitForJoins also waits for a join that has not
    // begun to run.
    std::lock_guard<std::mutex> guard(m_joinLock);
    ++m_joinsRunning;
  }
  platform::ConcurrentQueue::global().async([this] {
    if (!joinConference()) releaseTwilioIfIdle();
    // The count drops after the cleanup, as the task's last use of the client, so a caller
    // returning from waitForJoins finds no join still at work.
    std::lock_guard<std::mutex> guard(m_joinLock);
    --m_joinsRunning;
    m_joinEnded.notify_all();
  });
  return true;
}

// The creator of a conference connects at once and then has the service call the other numbers; a
// joiner first waits until the conference is in progress.
bool AudioClient::joinConference() {
  const uint32_t sessionId = m_sessionId;
  if (sessionId == 0) {
    ZENLOG(ZEN_LOG_ERROR, "No session ID defined");
    return false;
  }
  if (!outgoingCallsAllowed()) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to make an outgoing call");
    return false;
  }
  const int32_t action = m_callAction;
  ZENLOG(ZEN_LOG_INFO, "Twilio action %d", action);
  if (action != kCallCreateConference && !waitForConference()) return false;

  platform::TelephonyParameters parameters = callParameters();
  parameters["ConferenceName"] = conferenceName(sessionId);
  if (!connectTwilio(std::move(parameters))) return false;
  if (action == kCallCreateConference && !getNumbersToCall().empty()) return twilioCallConference();
  return true;
}

// Asks up to kConferenceAttempts times. The cancel mark is read at the start of each round, so a
// disconnect during the sleep is noticed up to five seconds later.
bool AudioClient::waitForConference() {
  for (int attempt = 0; attempt < kConferenceAttempts; ++attempt) {
    if (m_cancelled) return false;
    if (isConferenceInProgress()) return true;
    platform::sleepFor(kConferenceRetryDelay);
  }
  ZENLOG(ZEN_LOG_ERROR, "Unable to join conference");
  return false;
}

// Any non-empty reply counts as success; its text is only logged.
bool AudioClient::twilioCallConference() {
  const std::string url = conferenceUrl(true);
  if (url.empty()) return false;
  const std::string result = httpGet(url);
  if (result.empty()) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to call conference, empty content");
    return false;
  }
  ZENLOG(ZEN_LOG_INFO, "Call conference result: %s", result.c_str());
  return true;
}

// Only the exact reply "1" means yes. A failed request yields an empty text and so counts as "not
// yet", which lets waitForConference try again.
bool AudioClient::isConferenceInProgress() {
  ZENLOG(ZEN_LOG_INFO, "Twilio isInProgressConference");
  const std::string url = conferenceUrl(false);
  if (url.empty()) return false;
  // The query names the caller and the login: the address alone tells which service was asked.
  ZENLOG(ZEN_LOG_INFO, "Twilio Conference URL: %s", url.substr(0, url.find('?')).c_str());
  const std::string result = httpGet(url);
  ZENLOG(ZEN_LOG_INFO, "Twilio returns: %s", result.c_str());
  if (result.empty()) ZENLOG(ZEN_LOG_ERROR, "Returned empty content");
  return result == "1";
}

// The mark is set first so that a join still waiting gives up. The device and the connection stay
// in place here; endTwilioCall releases them when the SDK reports the end.
void AudioClient::twilioDisconnect() {
  m_cancelled = true;
  {
    std::lock_guard<std::mutex> guard(m_twilioLock);
    if (m_twilioDevice && m_twilioConnection) m_twilioDevice->disconnect(m_twilioConnection);
  }
  ZENLOG(ZEN_LOG_INFO, "Call disconnect");
}

// Returns an empty text for every failure, so callers need only one check. Status 0 gets no log
// line here.
std::string AudioClient::httpGet(const std::string& url) {
  const platform::HttpGetResult result = platform::httpGet(url, kTokenRequestTimeout);
  if (result.status == 200 && !result.error) return result.body;
  if (result.status != 0 && result.status != 200) {
    const platform::UrlError error{"CapabilityTokenDomain", static_cast<int>(result.status),
                                   platform::httpStatusText(result.status), ""};
    ZENLOG(ZEN_LOG_ERROR, "Error: %s", error.description.c_str());
  }
  return {};
}

// Proximity monitoring blanks the screen while the phone is at the ear; endTwilioCall switches it
// off again.
void AudioClient::onTwilioConnected() {
  platform::DeviceInfo::current().setProximityMonitoringEnabled(true);
  updateAudioRoute();
  m_started = true;
  tellDelegate(&AudioClientDelegate::onAudioStarted);
  ZENLOG(ZEN_LOG_INFO, "Connection did connect");
}

void AudioClient::onTwilioDisconnected(const platform::TelephonyConnection& connection) {
  endTwilioCall(connection);
}

void AudioClient::onTwilioFailed(const platform::TelephonyConnection& connection,
                                 const platform::TelephonyError& error) {
  ZENLOG(ZEN_LOG_ERROR, "Connection did fail with error code %d, domain %s (%s)", error.code, error.domain.c_str(),
         error.description.c_str());
  endTwilioCall(connection);
}

// Common end of a disconnected and a failed call. The members are emptied under the lock, and the
// slower teardown works on the local owners afterwards.
void AudioClient::endTwilioCall(const platform::TelephonyConnection& connection) {
  std::unique_ptr<platform::TelephonyDevice> device;
  std::shared_ptr<TwilioDelegate> sdkDelegate;
  {
    std::lock_guard<std::mutex> guard(m_twilioLock);
    // A late callback of an older connection, or a second one for the same call, no longer matches
    // the current connection, so it can neither tear down a newer call nor announce the stop
    // twice.
    if (m_twilioConnection.get() != &connection) return;
    m_twilioConnection.reset();
    device = std::move(m_twilioDevice);
    sdkDelegate = std::move(m_twilioDelegate);
  }
  platform::DeviceInfo::current().setProximityMonitoringEnabled(false);
  // Runs without m_twilioLock: the mutex is not recursive, so a callback arriving from inside the
  // SDK call would deadlock if it were held.
  if (device) device->disconnectAll();
  device.reset();
  // The SDK holds the delegate object through this callback.
  sdkDelegate.reset();
  m_started = false;
  tellDelegate(&AudioClientDelegate::onAudioStopped);
}

// Drops the device and delegate of a start that led to no connection; an existing connection is
// left alone. The two locals are declared before the guard, so they are destroyed after the lock
// is released.
void AudioClient::releaseTwilioIfIdle() {
  std::unique_ptr<platform::TelephonyDevice> device;
  std::shared_ptr<TwilioDelegate> sdkDelegate;
  std::lock_guard<std::mutex> guard(m_twilioLock);
  if (m_twilioConnection) return;
  device = std::move(m_twilioDevice);
  sdkDelegate = std::move(m_twilioDelegate);
}

// Takes m_twilioLock itself, so the caller must not hold it. Without a device the answer is no.
bool AudioClient::outgoingCallsAllowed() const {
  std::lock_guard<std::mutex> guard(m_twilioLock);
  return m_twilioDevice && m_twilioDevice->capabilities().outgoing;
}

bool AudioClient::connectTwilio(platform::TelephonyParameters parameters) {
  // Held across the connect, so that a callback of the new connection finds it current.
  std::lock_guard<std::mutex> guard(m_twilioLock);
  // The device may have been released while a join was waiting, so its absence is handled as a
  // failed connect.
  m_twilioConnection = m_twilioDevice ? m_twilioDevice->connect(std::move(parameters), m_twilioDelegate) : nullptr;
  if (!m_twilioConnection) {
    ZENLOG(ZEN_LOG_ERROR, "Unable to connect with Twilio");
    return false;
  }
  return true;
}

// The login and the session are sent only when they are known; session 0 means none.
platform::TelephonyParameters AudioClient::callParameters() const {
  platform::TelephonyParameters parameters;
  const std::string login = getCallerLogin();
  if (!login.empty()) parameters["Login"] = login;
  if (const uint32_t sessionId = m_sessionId; sessionId != 0) parameters["SessionId"] = std::to_string(sessionId);
  return parameters;
}

std::string AudioClient::tokenUrl() const {
  // The caller number is kept percent-encoded.
  return getTwilioUrl() + "?caller=" + getTwilioCaller() + "&askValidationCode=" + (m_askValidationCode ? "1" : "0") +
         "&login=" + urlEncode(getCallerLogin());
}

// An empty service address gives an empty result, which the callers take as failure. For session
// 42 the query starts with "?conferenceName=session_42" and ends with "&sessionId=42", before any
// participants.
std::string AudioClient::conferenceUrl(bool withParticipants) const {
  std::string url = getTwilioConferenceUrl();
  if (url.empty()) return {};
  const uint32_t sessionId = m_sessionId;
  url += "?conferenceName=" + conferenceName(sessionId) + "&caller=" + getTwilioCaller();
  if (const std::string login = getCallerLogin(); !login.empty()) url += "&login=" + urlEncode(login);
  if (sessionId != 0) url += "&sessionId=" + std::to_string(sessionId);
  if (withParticipants) {
    // The key is repeated once per number. Encoding turns a leading "+" into "%2B", since a bare
    // plus in a query is commonly read as a space.
    for (const std::string& number : getNumbersToCall()) url += "&participants[]=" + urlEncode(number);
  }
  return url;
}

// Blocks until no queued or running join is left, and returns at once if there is none. Calling
// twilioDisconnect first shortens the wait, because it makes waitForConference give up.
void AudioClient::waitForJoins() {
  std::unique_lock<std::mutex> guard(m_joinLock);
  m_joinEnded.wait(guard, [this] { return m_joinsRunning == 0; });
}
