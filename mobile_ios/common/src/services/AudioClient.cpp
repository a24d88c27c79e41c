#include "AudioClient.h"

#include "Helpers.h"

namespace {

std::mutex instanceLock;
AudioClient* instance = nullptr;

}  // namespace

AudioClient* AudioClient::createInstance() {
  std::lock_guard<std::mutex> guard(instanceLock);
  if (!instance) instance = new AudioClient();
  return instance;
}

AudioClient* AudioClient::getInstance() {
  std::lock_guard<std::mutex> guard(instanceLock);
  return instance;
}

void AudioClient::destroyInstance() {
  AudioClient* doomed = nullptr;
  {
    std::lock_guard<std::mutex> guard(instanceLock);
    doomed = instance;
    instance = nullptr;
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
