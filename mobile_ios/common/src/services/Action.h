#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

// Request codes 0 to 10 (executed by the actions thread) and screen notification codes 11 to 28 (made by the
// messages thread). A request and its answer are the same object.
enum class ActionType : std::int32_t {
  Init = 0,
  Quit = 1,
  Connect = 2,
  Login = 3,
  Disconnect = 4,
  GetContacts = 5,
  CallUser = 6,
  CallUsers = 7,
  HangUp = 8,
  Join = 9,
  SendImage = 10,
  // Notifications; 14, 18 and 19 are never made.
  ContactsUpdated = 11,
  ShouldJoin = 12,
  CallEnded = 13,
  Error = 15,
  Called = 16,
  Progress = 17,
  TakePhoto = 20,
  SwitchFlash = 21,
  SwitchCamera = 22,
  Disconnected = 23,
  VideoOutput = 24,
  AudioOutput = 25,
  UserStatus = 26,
  ReceivedImage = 27,
  ReceivedPdf = 28,
};

// A request or a notification: a code and named parameters of any type. Reading a parameter names the type
// expected; a missing name or a value of another type throws std::bad_any_cast.
class Action {
 public:
  explicit Action(ActionType type) : m_code(static_cast<std::int32_t>(type)) {}
  explicit Action(std::int32_t code) : m_code(code) {}

  std::int32_t code() const { return m_code; }
  bool is(ActionType type) const { return m_code == static_cast<std::int32_t>(type); }

  template <typename T>
  void set(const std::string& name, T value) {
    m_parameters[name] = std::move(value);
  }

  template <typename T>
  const T& get(const std::string& name) const {
    auto found = m_parameters.find(name);
    if (found == m_parameters.end()) throw std::bad_any_cast();
    const T* value = std::any_cast<T>(&found->second);
    if (value == nullptr) throw std::bad_any_cast();
    return *value;
  }

 private:
  std::int32_t m_code;
  std::map<std::string, std::any> m_parameters;
};

using ActionPtr = std::shared_ptr<Action>;
