#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The user's answer on recording, as the four-character codes the platform gives.
enum class RecordPermission : uint32_t {
  kUndetermined = 0x756e6474,  // 'undt'
  kGranted = 0x67726e74,       // 'grnt'
  kDenied = 0x64656e79,        // 'deny'
};

// The process's audio session: what it plays and records, at which rate and slice duration, and where it
// plays. There is no sound hardware here: the hardware's rate is a setting, and the session's control (the
// test side) scripts the user's answer, fails any step with an error description, and posts the route-change and
// interruption notifications.
class AudioSession {
 public:
  enum class Step { kCategory, kSampleRate, kIoBufferDuration, kActivation, kOutputOverride };

  static constexpr const char* kCategoryPlayAndRecord = "PlayAndRecord";
  static constexpr double kDefaultHardwareRate = 48000;
  static constexpr double kDefaultIoBufferDuration = 0.02;

  static AudioSession& shared();

  RecordPermission recordPermission() const;
  // Asks the user unless the answer is known; the answer comes on another thread.
  void requestRecordPermission(std::function<void(bool granted)> answer);

  // Each returns false, with the error's description, when its step fails.
  bool setCategory(const std::string& category, std::string* error = nullptr);
  bool setPreferredSampleRate(double rate, std::string* error = nullptr);
  bool setPreferredIoBufferDuration(double seconds, std::string* error = nullptr);
  bool setActive(bool active, std::string* error = nullptr);
  // Plays through the loudspeaker instead of the receiver, or back.
  bool overrideOutputToSpeaker(bool speaker, std::string* error = nullptr);

  std::string category() const;
  bool isActive() const;
  bool outputToSpeaker() const;
  // The hardware's rate, whatever rate was preferred.
  double sampleRate() const;
  // The rate last preferred, if any.
  std::optional<double> preferredSampleRate() const;
  // The duration of one slice of audio: the preferred one once set.
  double ioBufferDuration() const;

  // The control.
  void setRecordPermission(RecordPermission permission);
  // The user's answer to the next request.
  void setPermissionAnswer(bool granted);
  void setHardwareRate(double rate);
  // Fails the step with the description from now on; an empty one makes it succeed again.
  void failStep(Step step, std::string description);
  // Posts the notifications as the platform does, on the calling thread, with this session as sender.
  void postRouteChange(int reason);
  void postInterruption(int type);

 private:
  bool attempt(Step step, std::string* error) const;

  mutable std::mutex lock;
  RecordPermission permission = RecordPermission::kUndetermined;
  bool answer = true;
  std::string currentCategory;
  bool active = false;
  bool speaker = false;
  double hardwareRate = kDefaultHardwareRate;
  std::optional<double> preferredRate;
  std::optional<double> preferredDuration;
  std::map<Step, std::string> failures;
};

}  // namespace platform
