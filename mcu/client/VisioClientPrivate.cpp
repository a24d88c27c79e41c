#include "VisioClientPrivate.h"

#include "QZReadableProfil.h"
#include "VisioClientError.h"
#include "ZenHelpers.h"
#include "ZenLog.h"

#include <vector>

namespace {

// A description marks a contact reachable through the telephony service with a token "twilio=1" or
// "twilio=true" among tokens cut at tabs, line ends, commas and semicolons; parts are compared as they are.
bool reachableThroughTelephony(const std::string& description) {
  std::vector<std::string> tokens;
  tokenize(description, tokens, "\t\r\n,;");
  for (std::string& token : tokens) {
    trim(token);
    std::vector<std::string> parts;
    tokenize(token, parts, "=");
    if (parts.size() == 2 && parts[0] == "twilio" && (parts[1] == "1" || parts[1] == "true")) return true;
  }
  return false;
}

}  // namespace

void VisioClientPrivate::pushMessage(std::shared_ptr<VisioMessage> message) {
  std::lock_guard<std::mutex> guard(messageQueueLock);
  messageQueue.push_back(std::move(message));
}

std::shared_ptr<VisioMessage> VisioClientPrivate::popMessage() {
  std::lock_guard<std::mutex> guard(messageQueueLock);
  if (messageQueue.empty()) return nullptr;
  std::shared_ptr<VisioMessage> message = std::move(messageQueue.front());
  messageQueue.pop_front();
  return message;
}

void VisioClientPrivate::printError(uint32_t code, const std::string& text) {
  const std::string shown = text.empty() ? VISIO_CLIENT_ERRORS.find(code).text : text;
  pushMessage(std::make_shared<ErrorMessage>(code, shown));
  ZENLOG(ZEN_LOG_ERROR, "Error in MCU client: %d %s", static_cast<int>(code), shown.c_str());
}

void VisioClientPrivate::fillContactFromProfile(const QZReadableProfil& profile, VisioContact& contact) {
  contact.name = profile.getFirstName().toUtf8() + " " + profile.getLastName().toUtf8();
  contact.email = profile.getEmail().toUtf8();
  contact.phonenumber = profile.getPhoneNumber().toUtf8();
  contact.function = profile.getFunction().toUtf8();
  contact.description = profile.getDescription().toUtf8();
  contact.twilio = reachableThroughTelephony(contact.description);
}
