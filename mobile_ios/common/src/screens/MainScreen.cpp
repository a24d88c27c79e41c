/*
 * Builds the application's root screen and takes it from the terms of use through the
 * identification to a session with the conference server. A confirmed login or phone number goes
 * to the web client; its answer in onLogin supplies the server and credentials, which the bridge
 * receives before a connect is posted to the actions thread. Failures come back as a reopened
 * dialog or as a changed message line. Work that cannot be done while another screen covers this
 * one is left in m_nextAction and picked up by the next viewDidAppear. The message line is derived
 * afresh from the bridge's state and the login failure mark at each update.
 */
#include "MainScreen.h"

#include "AudioClient.h"
#include "BuildConstants.h"
#include "FormatTranslated.h"
#include "Helpers.h"
#include "IVisioClient.h"
#include "Image.h"
#include "MainLoop.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "Preferences.h"
#include "RefuseViewController.h"
#include "VisioActionsThread.h"
#include "VisioContacts.h"
#include "ZenLog.h"

#include <atomic>
#include <utility>

namespace {

// Set by the first appearance of a main screen, never cleared.
std::atomic<bool> appearedBefore{false};

constexpr int kLandscapeRight = 3;
// Log file and platform log.
constexpr uint32_t kLogMask = 3;

// The key's text, with the product's name in its "%@" when it has one.
std::string withProductName(const char* key) {
  const std::string text = translate(key);
  return text.find("%@") == std::string::npos ? text : formatTranslated(text, build::kDisplayName);
}

}  // namespace

// Only stores its collaborators and declares what the layout connects to; the bridge, the
// observers and the network monitor start in viewDidLoad. The call button's kind is registered
// here so that it is known before the layout is loaded.
ViewController::ViewController(WebClient& webClient, std::unique_ptr<platform::Reachability> reachability,
                               platform::DeviceInfo& device, InCallScreenFactory inCallScreenFactory)
    : ui::ViewController("ViewController"),
      m_webClient(webClient),
      m_device(device),
      m_inCallScreenFactory(std::move(inCallScreenFactory)),
      reach(std::move(reachability)) {
  CallButton::registerLayoutKind();
  declareOutlet("vCallButton", vCallButton);
  declareOutlet("vLogo", vLogo);
  declareOutlet("vMenuButton", vMenuButton);
  declareOutlet("vMessageLabel", vMessageLabel);
  declareOutlet("vPhoneLabel", vPhoneLabel);
  declareOutlet("vProgress", vProgress);
  declareAction("onCallButtonClicked:", [this](ui::UiObject*, const ui::Event*) { onCallButtonClicked(); });
  declareAction("onMenuClicked:", [this](ui::UiObject*, const ui::Event*) { onMenuClicked(); });
}

ViewController::~ViewController() {
  // The teardown order matters: the sound and the notifications stop first, so that no report
  // arrives while the rest is taken apart. A screen that never loaded has no bridge and leaves the
  // shared cache and audio client alone.
  player.reset();
  platform::NotificationCenter::defaultCenter().removeAll(this);
  m_device.setBatteryMonitoringEnabled(false);
  if (reach) reach->stopNotifier();
  // The bridge's threads use the cache and the audio client until the bridge is gone.
  if (m_wrapper) {
    m_wrapper.reset();
    VisioContacts::destroyInstance();
    AudioClient::destroyInstance();
  }
  cameraViewController.reset();
  urlViewController.reset();
  alertView.reset();
}

void ViewController::viewDidLoad() {
  m_loginValidated = false;
  m_phoneNumberValidated = false;
  m_canConnectWithPhoneNumber = false;
  m_nextAction = kNothing;

  // The bridge keeps working with this screen and the web client, and its threads use the contact
  // cache and the audio client. All three therefore exist before postInit further down sets the
  // actions thread to work.
  m_wrapper = std::make_unique<ViewControllerWrapper>(*this, m_webClient);
  VisioContacts::createInstance()->load(getMobileFolder());
  AudioClient::createInstance();

  ZenLog::setRelativeDirectory(build::kLowerCaseProductName);
  ZenLog::setMask(kLogMask);
  initLogs();

  ui::ViewController::viewDidLoad();
  loadLocalizedLogo(vLogo.get());
  alertView = std::make_unique<ProgressAlertView>();
  vCallButton->setCanCall(true);
  vCallButton->setCalled(false);
  vCallButton->setOnline(false);

  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Turns a member function into a notification handler. The handler locks the weak pointer for
  // the length of the call, so the screen cannot vanish halfway, and a report that comes after its
  // end does nothing. This needs the screen to be owned by a shared pointer already.
  auto observer = [weak](void (ViewController::*call)()) {
    return [weak, call](const platform::Notification&) {
      if (auto screen = weak.lock()) (static_cast<ViewController&>(*screen).*call)();
    };
  };
  m_device.setBatteryMonitoringEnabled(true);
  center.observe(this, platform::notifications::kBatteryLevelDidChange, &m_device,
                 observer(&ViewController::onBatteryChanged));
  center.observe(this, platform::notifications::kReachabilityChanged, reach.get(),
                 observer(&ViewController::onReachabilityChanged));
  reach->startNotifier();
  // The observers hear only changes, so both handlers are called once by hand to take in the state
  // at start.
  onBatteryChanged();
  onReachabilityChanged();

  vPhoneLabel->setText(translate("LOGIN_UNKNOWN"));
  updateMessage();
  m_webClient.setConnected(false);
  VisioActionsThread::getInstance()->postInit();
  center.observe(this, platform::notifications::kApplicationWillResignActive, nullptr,
                 observer(&ViewController::appWillResignActive));
  vMenuButton->setImage(ui::Image::named("menu.png"), ui::control_state::kNormal);

  // The tone is optional: if the file is not found or no player can be made, player stays null,
  // and code that uses it has to check.
  if (const auto ringTone = platform::pathForResource("incomingcall", "wav")) {
    player = platform::AudioPlayer::create(*ringTone);
  }
  if (player) {
    player->setNumberOfLoops(-1);
  } else {
    ZENLOG(ZEN_LOG_WARNING, "No ring tone: the call button alone shows an incoming call");
  }
  m_webClient.deleteAllObsoleteBatches();
}

void ViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  m_webClient.setLoginDelegate(self());
  m_webClient.setProgressDelegate(self());

  if (appearedBefore) {
    // The action is cleared before it runs, so one that the action itself schedules, such as
    // another kAskLogin, survives for the next appearance. After the terms are accepted, for
    // example, kAskLogin is waiting here and opens the dialog once the terms screen has gone.
    const int action = std::exchange(m_nextAction, kNothing);
    switch (action) {
      case kAskLogin:
        askLogin(loginError);
        break;
      case kSendCurrentBatch:
        m_webClient.sendCurrentBatch();
        break;
      case kOpenInCallScreen:
        onJoined();
        break;
      default:
        break;
    }
    return;
  }

  auto& preferences = platform::preferences();
  // The terms are skipped when a phone number is known, in this screen or in the preferences, or
  // when they were accepted before. A remembered login alone does not count.
  const bool phoneNumberKnown = !mPhoneNumber.empty() || !preferences.stringForKey("phoneNumber").value_or("").empty();
  if (!phoneNumberKnown && !preferences.boolForKey("licenseAccepted")) {
    showLicense();
  } else {
    loadLoginPassword();
    // A complete stored pair is sent without a dialog. If either half is missing the dialog opens
    // instead, with no alert, and fills in whatever is remembered.
    if (!m_login.empty() && !m_password.empty()) {
      logInWith(m_login, m_password);
    } else {
      askLogin("");
    }
  }
  appearedBefore = true;
}

bool ViewController::shouldAutorotate(int orientation) const { return orientation == kLandscapeRight; }

bool ViewController::hasAppearedBefore() { return appearedBefore; }

void ViewController::resetAppearedBefore() { appearedBefore = false; }

std::shared_ptr<ViewController> ViewController::self() {
  // Throws std::bad_weak_ptr if no shared pointer owns the screen, so it must not be called from
  // the constructor or the destructor.
  return std::static_pointer_cast<ViewController>(shared_from_this());
}

void ViewController::performOnMain(std::function<void(ViewController&)> work) {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  platform::mainLoop().post([weak, work = std::move(work)] {
    // The lock keeps the screen alive until the work has returned, even if its last outside owner
    // lets go meanwhile.
    if (auto screen = weak.lock()) work(static_cast<ViewController&>(*screen));
  });
}

bool ViewController::presentScreen(std::shared_ptr<ui::ViewController> screen, ui::ModalTransitionStyle transition) {
  screen->setModalTransitionStyle(transition);
  return present(std::move(screen), true);
}

// ---- Identification ----

bool ViewController::askLogin(const std::string& error) {
  auto dialog = std::make_shared<LoginViewController>();
  dialog->delegate = self();
  // Has to be set before the dialog is presented, since the dialog looks at it when it appears.
  dialog->error = error;
  return presentScreen(std::move(dialog), ui::ModalTransitionStyle::kCrossDissolve);
}

bool ViewController::askPhoneNumber(const std::string& error) {
  auto dialog = std::make_shared<PhoneNumberViewController>();
  dialog->delegate = self();
  dialog->error = error;
  return presentScreen(std::move(dialog), ui::ModalTransitionStyle::kCrossDissolve);
}

void ViewController::saveLoginPassword(const std::string& login, const std::string& password) {
  // Only the login mode writes to the preferences, so callers set m_canConnectWithPhoneNumber
  // first. Clearing usePhoneNumber makes the next dialog open on the login segment; the members
  // are updated in both modes.
  if (!m_canConnectWithPhoneNumber) {
    // The preferences keep the password in their secret store, never in their file.
    auto& preferences = platform::preferences();
    preferences.setString("login", login);
    preferences.setString("password", password);
    preferences.setBool("usePhoneNumber", false);
    preferences.synchronize();
  }
  m_login = login;
  m_password = password;
}

void ViewController::loadLoginPassword() {
  const auto& preferences = platform::preferences();
  m_login = preferences.stringForKey("login").value_or("");
  m_password = preferences.stringForKey("password").value_or("");
}

void ViewController::savePhoneNumber(const std::string& phoneNumber) {
  // The counterpart of saveLoginPassword: the number is remembered across launches only when it
  // serves as the identification. Otherwise it lives in mPhoneNumber alone.
  if (m_canConnectWithPhoneNumber) {
    auto& preferences = platform::preferences();
    preferences.setString("phoneNumber", phoneNumber);
    preferences.setBool("usePhoneNumber", true);
    preferences.synchronize();
  }
  mPhoneNumber = phoneNumber;
}

void ViewController::onLoginWithLoginOk(LoginViewController&, const std::string& login, const std::string& password) {
  logInWith(login, password);
}

void ViewController::logInWith(const std::string& login, const std::string& password) {
  m_canConnectWithPhoneNumber = false;
  // m_loginValidated means that a login has been sent, not that it was accepted. It makes a second
  // confirmation harmless while the first is under way; onLoginError and onLoginFailed clear it so
  // that the user can try again.
  if (m_loginValidated) return;
  saveLoginPassword(login, password);
  // The client is left with one identity at a time: the phone number is cleared here, as the login
  // is in usePhoneNumber. The password is not passed on yet; onLogin hands it to the bridge.
  m_webClient.setPhoneNumber(std::nullopt);
  m_webClient.setLogin(login);
  m_webClient.loginServer();
  vPhoneLabel->setText(formatTranslated(translate("LOGIN_TEXT"), login));
  m_loginValidated = true;
  // A new attempt withdraws the "service unreachable" message. The line is refreshed only if the
  // mark was set.
  if (std::exchange(m_loginFailed, false)) updateMessage();
}

void ViewController::onLoginWithPhoneNumberOk(LoginViewController&, const std::string& phoneNumber) {
  // Must come before usePhoneNumber, which stores the number and logs in with it only while this
  // flag is set.
  m_canConnectWithPhoneNumber = true;
  usePhoneNumber(phoneNumber);
}

void ViewController::onPhoneNumberOk(PhoneNumberViewController&, const std::string& phoneNumber) {
  // The flag stays as it is: if the user identified with a login, the number is merely kept and
  // shown, and no new login is sent.
  usePhoneNumber(phoneNumber);
}

void ViewController::usePhoneNumber(const std::string& phoneNumber) {
  savePhoneNumber(phoneNumber);
  if (m_canConnectWithPhoneNumber) {
    m_webClient.setLogin(std::nullopt);
    m_webClient.setPhoneNumber(phoneNumber);
    m_webClient.loginServer();
    if (std::exchange(m_loginFailed, false)) updateMessage();
  }
  vPhoneLabel->setText(formatTranslated(translate("PHONENUMBER_TEXT"), phoneNumber));
  m_phoneNumberValidated = true;
}

// The answer tells the dialog whether a number was already confirmed, so whether there is one to
// fall back on.
bool ViewController::onPhoneNumberCancel(PhoneNumberViewController&) { return m_phoneNumberValidated; }

void ViewController::onLoginCancel(LoginViewController&) {
  // Cancelling while the web client is connected just closes the dialog; only a user without a
  // connection is led to the refusal screen.
  if (m_webClient.connected()) return;
  // The dialog is on its way out, and nothing can be presented over a leaving screen: the refusal follows its
  // dismissal, which the dialog posted first.
  performOnMain([](ViewController& screen) {
    screen.presentScreen(std::make_shared<RefuseViewController>(), ui::ModalTransitionStyle::kCrossDissolve);
  });
}

void ViewController::showLicense() {
  auto terms = std::make_shared<LicenseViewController>();
  terms->delegate = self();
  presentScreen(std::move(terms), ui::ModalTransitionStyle::kCrossDissolve);
}

void ViewController::hideLicense() { dismiss(true); }

void ViewController::onLicenseAccepted(LicenseViewController&) {
  // The terms screen still covers this one, so the login dialog cannot be presented yet. It is
  // left to the next appearance.
  m_nextAction = kAskLogin;
  auto& preferences = platform::preferences();
  preferences.setBool("licenseAccepted", true);
  preferences.synchronize();
}

void ViewController::onLicenseRefused(LicenseViewController&) {
  auto& preferences = platform::preferences();
  // Written explicitly so that an earlier acceptance does not outlive the refusal.
  preferences.setBool("licenseAccepted", false);
  preferences.synchronize();
}

void ViewController::aboutViewControllerDidFinish(AboutViewController&) { dismiss(true); }

// ---- Web-service login ----

void ViewController::onLogin(const std::string& login, const std::string& password, const std::string& host,
                             int32_t port, const std::string&) {
  // An empty value in the answer means no replacement: what the user typed or what was remembered
  // stays.
  if (!login.empty()) m_login = login;
  if (!password.empty()) m_password = password;
  ZENLOG(ZEN_LOG_INFO, "Received login %s from server", m_login.c_str());
  AudioClient::getInstance()->setCallerLogin(login);
  // Server and credentials must be in the bridge before the connect is posted, since another
  // thread carries it out.
  m_wrapper->setServer(host, port);
  m_wrapper->setCredentials(login, password.empty() ? m_password : password);
  VisioActionsThread* actions = VisioActionsThread::getInstance();
  // Clearing has to precede posting; the other way round it would drop the new connect as well.
  actions->clearActions();
  actions->postConnect(host, port);
  m_webClient.uploadAllBatches();
}

void ViewController::onLoginError(const std::string& error) {
  m_loginValidated = false;
  // Kept for the case where the dialog has to wait: viewDidAppear passes it to askLogin later. If
  // the presented screen is already being dismissed, no attempt is made to open the dialog over
  // it.
  loginError = error;
  const ui::ViewController* shown = presentedViewController();
  // A dialog that cannot show now opens at the next appearance, once the screen over this one has gone.
  if ((shown && shown->isBeingDismissed()) || !askLogin(error)) m_nextAction = kAskLogin;
}

void ViewController::onLoginFailed(const std::string&) {
  // The login dialog, which the menu offers, may send it again.
  m_loginValidated = false;
  // Unlike onLoginError this opens no dialog; it only changes the message. The mark shows only
  // while the bridge is still in its initial state and has not been dropped, so it cannot hide a
  // later connection state.
  m_loginFailed = true;
  updateMessage();
}

void ViewController::onMultiPointContacts(const std::vector<std::string>& contacts) { m_contacts = contacts; }

// ---- The session server ----

void ViewController::initialized() {}

void ViewController::onConnected() {
  // Set before updateMessage, which reads the button to choose between the two welcome texts.
  // Calling takes both the client's consent and at least one contact: with an empty list the text
  // is "WELCOME_CLICK".
  vCallButton->setCanCall(visioClient().canCall() && !m_contacts.empty());
  updateMessage();
}

void ViewController::onConnectError() {
  // A refusal by the session server is handled like a failed login, so the user gets the dialog
  // again. The text matters only by not being empty, which makes the dialog open with its alert.
  onLoginError("Login or password incorrect");
  updateMessage();
}

void ViewController::updateMessage() {
  // Without a bridge the state counts as initial and not dropped, which gives the waiting text, or
  // the unreachable text after a failed login.
  const int32_t state = m_wrapper ? m_wrapper->state() : ViewControllerWrapper::Initial;
  const bool dropped = m_wrapper && m_wrapper->isDisconnected();
  const bool connected = state == ViewControllerWrapper::Connected;
  std::string text;
  // The order of the cases decides. Initial but dropped passes this test and both connected ones
  // and ends with the offline text and the support number; connected and dropped is caught before
  // the plain connected case.
  if (state == ViewControllerWrapper::Initial && !dropped) {
    text = m_loginFailed ? translate("ERROR_SERVICE_UNREACHABLE") : withProductName("WELCOME_WAIT");
  } else if (connected && dropped) {
    text = translate("ERROR_DISCONNECTED");
  } else if (connected) {
    text = withProductName(vCallButton->canCall() ? "WELCOME_CALL" : "WELCOME_CLICK");
  } else {
    text = formatTranslated(translate("WELCOME_OFFLINE"), translate("SUPPORT_PHONENUMBER"));
  }
  vMessageLabel->setText(text);
  vCallButton->setOnline(connected);
  // Each update also ends the busy look: the button returns and the indicator goes. Calling this
  // while a call is being placed would therefore remove its indicator.
  vCallButton->setHidden(false);
  vProgress->setHidden(true);
}

VisioContact ViewController::contact() const {
  // The returned copy is complete before the guard releases the lock, so a reader never gets a
  // half-written contact.
  std::lock_guard guard(m_contactLock);
  return m_contact;
}
