/*
 * Holds the process-wide audio settings behind one mutex and lets a controller script how requests
 * for them turn out. Each setter that can fail first asks attempt whether its step is marked as
 * failing, and changes its value only if not. The queue and the unit read the slice duration from
 * here when they start, so a later change reaches them at their next start.
 */
#include "AudioSession.h"

#include "NotificationCenter.h"

#include <thread>

namespace platform {

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

RecordPermission AudioSession::recordPermission() const {
  std::lock_guard guard(lock);
  return permission;
}

// The first request turns the scripted answer into a lasting permission; later requests repeat it,
// even if the scripted answer has changed since, until the permission is set again. The result is
// copied into a detached thread that nobody waits for, so whatever the callback captures must live
// until it has run.
void AudioSession::requestRecordPermission(std::function<void(bool granted)> answerCall) {
  bool granted;
  {
    std::lock_guard guard(lock);
    if (permission == RecordPermission::kUndetermined) {
      permission = answer ? RecordPermission::kGranted : RecordPermission::kDenied;
    }
    granted = permission == RecordPermission::kGranted;
  }
  std::thread([answerCall = std::move(answerCall), granted] { answerCall(granted); }).detach();
}

bool AudioSession::setCategory(const std::string& category, std::string* error) {
  // Must come before the guard: attempt takes the same non-recursive mutex, and holding it here
  // would deadlock.
  if (!attempt(Step::kCategory, error)) return false;
  std::lock_guard guard(lock);
  currentCategory = category;
  return true;
}

bool AudioSession::setPreferredSampleRate(double rate, std::string* error) {
  if (!attempt(Step::kSampleRate, error)) return false;
  std::lock_guard guard(lock);
  preferredRate = rate;
  return true;
}

bool AudioSession::setPreferredIoBufferDuration(double seconds, std::string* error) {
  if (!attempt(Step::kIoBufferDuration, error)) return false;
  std::lock_guard guard(lock);
  // The value is not checked here; a zero or negative duration shows up when a device starts, as
  // kAudio_ParamError.
  preferredDuration = seconds;
  return true;
}

bool AudioSession::setActive(bool activate, std::string* error) {
  if (!attempt(Step::kActivation, error)) return false;
  std::lock_guard guard(lock);
  active = activate;
  return true;
}

bool AudioSession::overrideOutputToSpeaker(bool toSpeaker, std::string* error) {
  if (!attempt(Step::kOutputOverride, error)) return false;
  std::lock_guard guard(lock);
  speaker = toSpeaker;
  return true;
}

std::string AudioSession::category() const {
  std::lock_guard guard(lock);
  return currentCategory;
}

bool AudioSession::isActive() const {
  std::lock_guard guard(lock);
  return active;
}

bool AudioSession::outputToSpeaker() const {
  std::lock_guard guard(lock);
  return speaker;
}

double AudioSession::sampleRate() const {
  std::lock_guard guard(lock);
  return hardwareRate;
}

std::optional<double> AudioSession::preferredSampleRate() const {
  std::lock_guard guard(lock);
  return preferredRate;
}

double AudioSession::ioBufferDuration() const {
  std::lock_guard guard(lock);
  return preferredDuration.value_or(kDefaultIoBufferDuration);
}

void AudioSession::setRecordPermission(RecordPermission value) {
  std::lock_guard guard(lock);
  permission = value;
}

void AudioSession::setPermissionAnswer(bool granted) {
  std::lock_guard guard(lock);
  answer = granted;
}

void AudioSession::setHardwareRate(double rate) {
  std::lock_guard guard(lock);
  hardwareRate = rate;
}

void AudioSession::failStep(Step step, std::string description) {
  std::lock_guard guard(lock);
  // A missing entry is what attempt reads as success, so an empty description can't be kept as a
  // failure.
  if (description.empty()) {
    failures.erase(step);
  } else {
    failures[step] = std::move(description);
  }
}

void AudioSession::postRouteChange(int reason) {
  // Posted without holding the lock, so an observer run by the post can query the session.
  NotificationCenter::defaultCenter().post(notifications::kAudioRouteChange, this,
                                           {{notifications::kAudioRouteChangeReason, reason}});
}

void AudioSession::postInterruption(int type) {
  NotificationCenter::defaultCenter().post(notifications::kAudioInterruption, this,
                                           {{notifications::kAudioInterruptionType, type}});
}

// The error text is written only on failure and may be null; on success the caller's string is
// left as it was.
bool AudioSession::attempt(Step step, std::string* error) const {
  std::lock_guard guard(lock);
  const auto found = failures.find(step);
  if (found == failures.end()) return true;
  if (error) *error = found->second;
  return false;
}

}  // namespace platform
