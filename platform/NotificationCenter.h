#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The names of the notifications the platform posts, and the keys of their user info.
namespace notifications {
inline constexpr const char* kBatteryLevelDidChange = "BatteryLevelDidChange";
inline constexpr const char* kReachabilityChanged = "ReachabilityChanged";
inline constexpr const char* kApplicationWillResignActive = "ApplicationWillResignActive";
inline constexpr const char* kKeyboardDidShow = "KeyboardDidShow";
inline constexpr const char* kKeyboardWillHide = "KeyboardWillHide";
inline constexpr const char* kAudioRouteChange = "AudioRouteChange";
inline constexpr const char* kAudioInterruption = "AudioInterruption";

// A keyboard's frame once shown or hidden: a Rect.
inline constexpr const char* kKeyboardFrameEnd = "KeyboardFrameEnd";
// Why the audio route changed: an int.
inline constexpr const char* kAudioRouteChangeReason = "AudioRouteChangeReason";
// 1 when an audio interruption begins, 0 when it ends: an int.
inline constexpr const char* kAudioInterruptionType = "AudioInterruptionType";
}  // namespace notifications

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

struct Notification {
  std::string name;
  const void* sender = nullptr;
  std::map<std::string, std::any> userInfo;
};

// Delivers posted notifications to the observers of their name, on the posting thread.
class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = uint64_t;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes the name from the sender, or from any sender when it is null. The owner groups observers for
  // removeAll.
  Token observe(const void* owner, std::string name, const void* sender, Observer observer);
  // Once remove returns, the observer is never called again: a call in progress on another thread is waited
  // for. An observer may remove itself while it is called.
  void remove(Token token);
  void removeAll(const void* owner);

  void post(const std::string& name, const void* sender, std::map<std::string, std::any> userInfo = {});

 private:
  struct Registration {
    Token token;
    const void* owner;
    std::string name;
    const void* sender;
    Observer observer;

    std::mutex callLock;
    std::condition_variable callEnded;
    bool removed = false;
    std::vector<std::thread::id> callers;
  };

  // Marks the registration removed and waits for calls in progress on other threads.
  static void retire(Registration& registration);

  std::mutex lock;
  std::vector<std::shared_ptr<Registration>> registrations;
  Token lastToken = 0;
};

}  // namespace platform
