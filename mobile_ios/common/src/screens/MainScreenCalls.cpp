// The main screen's calls: the call button, the contact picker's choices, the incoming call and its ring tone, and
// the in-call screen's opening and closing.
#include "MainScreen.h"

#include "AudioClient.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "MainLoop.h"
#include "VisioActionsThread.h"
#include "VisioCodec.h"
#include "VisioContacts.h"
#include "ZenLog.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// The addresses to send the video link to and the mail server to send it through.
struct EmailChoice {
  std::vector<std::string> addresses;
  std::optional<std::string> server;
};

// Valid addresses once each, in the contacts' order; the last mail server named wins.
EmailChoice emailChoice(const std::vector<VisioContactEntry>& contacts) {
  EmailChoice choice;
  for (const VisioContactEntry& contact : contacts) {
    if (contact.email.empty()) continue;
    if (isValidEmail(contact.email) &&
        std::find(choice.addresses.begin(), choice.addresses.end(), contact.email) == choice.addresses.end()) {
      choice.addresses.push_back(contact.email);
    }
    if (!contact.emailServer.empty()) choice.server = contact.emailServer;
  }
  return choice;
}

}  // namespace

void ViewController::onCallButtonClicked() {
  AudioClient& audio = *AudioClient::getInstance();
  if (vCallButton->isCalled()) {
    if (player && player->isPlaying()) player->stop();
    const VisioContact caller = contact();
    m_callee = caller.name.empty() ? caller.login : caller.name;
    if (caller.twilio && isValidPhoneNumber(caller.phonenumber)) {
      audio.setNumberToCall(caller.phonenumber);
      audio.setCallAction(AudioClient::kCallDial);
      ZENLOG(ZEN_LOG_INFO, "onCallButtonClicked, dial");
    } else {
      audio.setCallAction(AudioClient::kCallJoinConference);
      ZENLOG(ZEN_LOG_INFO, "onCallButtonClicked, join conference");
    }
    visioClient().setWhiteboardEnabled(true);
    InCallScreen::setOfflineMode(false);
    VisioActionsThread::getInstance()->postJoin();
    return;
  }
  audio.setNumberToCall("");
  audio.setCallAction(AudioClient::kCallNone);
  if (visioClient().canCall() || VisioContacts::getInstance()->getGroupCount() > 0) {
    askContacts();
  } else if (m_webClient.offlineUseWhiteboard()) {
    InCallScreen::setOfflineMode(true);
    onJoined();
  }
}

void ViewController::askContacts() {
  auto picker = std::make_shared<CallContactsViewController>();
  picker->delegate = self();
  presentScreen(std::move(picker), ui::ModalTransitionStyle::kCrossDissolve);
}

void ViewController::onCall(const std::vector<VisioContactEntry>& contacts) {
  AudioClient::getInstance()->setTwilioContacts(std::vector<VisioContact>(contacts.begin(), contacts.end()));
  // Every call includes the multipoint contacts.
  std::vector<std::string> logins = m_contacts;
  for (const VisioContactEntry& contact : contacts) {
    if (std::find(logins.begin(), logins.end(), contact.login) == logins.end()) logins.push_back(contact.login);
  }
  EmailChoice email = emailChoice(contacts);
  InCallScreen::setOfflineMode(contacts.empty());
  m_callee.clear();
  for (const VisioContactEntry& contact : contacts) {
    m_callee += (m_callee.empty() ? "" : ", ") + (contact.name.empty() ? contact.login : contact.name);
  }
  // The link names this call's mail server: it is given before the e-mail is asked for.
  m_webClient.setEmails(std::move(email.addresses));
  m_webClient.setEmailServer(std::move(email.server));
  m_webClient.sendVideoLinkEmail();
  if (logins.empty()) return;
  visioClient().setWhiteboardEnabled(true);
  VisioActionsThread::getInstance()->postCall(logins);
  // Busy while the call is placed: until the in-call screen opens, the call ends or the message line changes.
  vProgress->startAnimating();
}

void ViewController::stopCallingIndicator() {
  vProgress->stopAnimating();
  vProgress->setHidden(true);
}

void ViewController::onSendEmail(const std::vector<VisioContactEntry>& contacts) {
  EmailChoice email = emailChoice(contacts);
  InCallScreen::setOfflineMode(true);
  m_webClient.setEmails(std::move(email.addresses));
  m_webClient.setEmailServer(std::move(email.server));
  // The picker is still up: the in-call screen opens once this screen shows again. A call's batch waiting for
  // that appearance goes now, before the offline screen starts a batch of its own.
  if (m_nextAction == kSendCurrentBatch) m_webClient.sendCurrentBatch();
  m_nextAction = kOpenInCallScreen;
}

void ViewController::setContact(const VisioContact& contact) {
  std::lock_guard<std::mutex> guard(m_contactLock);
  m_contact = contact;
}

void ViewController::onCalled() {
  vCallButton->setCalled(true);
  if (player && !player->isPlaying()) player->play();
}

void ViewController::onUncalled() {
  vCallButton->setCalled(false);
  if (player && player->isPlaying()) player->stop();
  VisioCodec::getInstance()->reset();
}

void ViewController::onShouldJoin() { VisioActionsThread::getInstance()->postJoin(); }

void ViewController::onJoined() {
  if (cameraViewController) return;
  // Nothing can be presented over a screen this one presents, even one on its way out: the in-call screen opens
  // once this screen appears again.
  if (presentedViewController()) {
    m_nextAction = kOpenInCallScreen;
    return;
  }
  m_webClient.resetBatch();
  const uint32_t sessionId = visioClient().getWhiteboardId();
  AudioClient::getInstance()->setSessionId(sessionId);
  ZENLOG(ZEN_LOG_INFO, "Twilio session ID %u", sessionId);
  stopCallingIndicator();
  cameraViewController = m_inCallScreenFactory(*this);
  m_wrapper->setCameraViewController(cameraViewController);
  cameraViewController->setDelegate(self());
  presentScreen(cameraViewController->controller(), ui::ModalTransitionStyle::kCrossDissolve);
}

void ViewController::hideCamera() {
  if (!platform::mainLoop().isMainThread()) {
    performOnMain([](ViewController& screen) { screen.hideCamera(); });
    return;
  }
  stopCallingIndicator();
  if (!cameraViewController) return;
  cameraViewController->stopVideo();
  cameraViewController->stopAudio();
  // Dismissed from its presenter, with whatever it presents in turn.
  if (ui::ViewController* presenter = cameraViewController->controller()->presentingViewController()) {
    presenter->dismiss(true);
  }
  cameraViewController.reset();
  m_wrapper->setCameraViewController(nullptr);
}

void ViewController::cameraViewControllerDidFinish(InCallScreen& /*screen*/) { hideCamera(); }

void ViewController::sendCurrentBatch() {
  // A hang-up answered late, once the user has chosen the offline screen from the picker: that choice stays and
  // the call's batch goes now.
  if (m_nextAction == kOpenInCallScreen) {
    m_webClient.sendCurrentBatch();
    return;
  }
  m_nextAction = kSendCurrentBatch;
}
