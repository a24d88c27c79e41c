#pragma once

#include "AboutViewController.h"
#include "ActivityIndicatorView.h"
#include "AudioPlayer.h"
#include "Button.h"
#include "CallButton.h"
#include "CallContactsViewController.h"
#include "DeviceInfo.h"
#include "IMainScreen.h"
#include "ImageView.h"
#include "InCallScreen.h"
#include "Label.h"
#include "LicenseViewController.h"
#include "LoginViewController.h"
#include "PhoneNumberViewController.h"
#include "ProgressAlertView.h"
#include "Reachability.h"
#include "UrlViewController.h"
#include "ViewController.h"
#include "ViewControllerWrapper.h"
#include "VisioContact.h"
#include "WebClient.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The application's root screen and the owner of its non-visual layer: the bridge to the conference client, the
// contact cache, the audio client, the network and battery watch and the ring tone. It drives the identification
// with the web service, the session server's connection, the calls and the in-call screen, and shows the
// connection state in one message line and the call button.
//
// Everything runs on the main loop but setContact (the messages thread) and hideCamera (moves itself there).
// Work it posts to the main loop holds it weakly. It lives in a shared pointer, as every controller does.
class ViewController : public ui::ViewController,
                       public IMainScreen,
                       public AboutViewControllerDelegate,
                       public CameraViewControllerDelegate,
                       public WebClientLoginDelegate,
                       public WebClientProgressDelegate,
                       public PhoneNumberViewControllerDelegate,
                       public LoginViewControllerDelegate,
                       public LicenseViewControllerDelegate,
                       public CallContactsViewControllerDelegate {
 public:
  // Makes the in-call screen when a call is joined; the owner is this screen.
  using InCallScreenFactory = std::function<std::shared_ptr<InCallScreen>(ViewController& owner)>;

  // Deferred work, done when the screen next appears.
  enum NextAction : int { kNothing = 0, kOpenInCallScreen = 1, kSendCurrentBatch = 2, kAskLogin = 3 };

  // The client files the bridge's unsent images; the client and the device outlive the screen. The monitor is
  // started when the screen loads.
  ViewController(WebClient& webClient, std::unique_ptr<platform::Reachability> reachability,
                 platform::DeviceInfo& device, InCallScreenFactory inCallScreenFactory);
  ~ViewController() override;

  // Loading.
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // Landscape right only.
  bool shouldAutorotate(int orientation) const override;

  // Identification.
  // An empty error opens the dialog without an alert. False when the dialog cannot be presented now.
  bool askLogin(const std::string& error);
  bool askPhoneNumber(const std::string& error);
  void saveLoginPassword(const std::string& login, const std::string& password);
  void loadLoginPassword();
  void savePhoneNumber(const std::string& phoneNumber);

  // Screens.
  void askContacts();
  void showAbout();
  void showLicense();
  void hideLicense();
  void onMenuClicked();
  void onCallButtonClicked();

  // The message line and the call button's online look, from the bridge's connection state.
  void updateMessage();

  // The bridge's notifications.
  void initialized() override;
  void onConnected() override;
  void onConnectError() override;
  void onJoined() override;
  void onShouldJoin() override;
  void onCalled() override;
  void onUncalled() override;
  void hideCamera() override;
  void sendCurrentBatch() override;
  void disconnected() override;
  void setContact(const VisioContact& contact) override;

  // The web service's login and progress.
  void onLogin(const std::string& login, const std::string& password, const std::string& host, int32_t port,
               const std::string& endpoint) override;
  void onLoginError(const std::string& error) override;
  void onLoginFailed(const std::string& cause) override;
  void onCheckConnection(bool reachable) override;
  void onMultiPointContacts(const std::vector<std::string>& contacts) override;
  void onUrl(const std::string& address) override;
  void onError(const std::string& error) override;
  void progressBegin() override;
  void progressUpdate(float progress) override;
  void progressEnd() override;

  // The dialogs.
  void onLoginWithLoginOk(LoginViewController& dialog, const std::string& login, const std::string& password) override;
  void onLoginWithPhoneNumberOk(LoginViewController& dialog, const std::string& phoneNumber) override;
  void onLoginCancel(LoginViewController& dialog) override;
  void onPhoneNumberOk(PhoneNumberViewController& dialog, const std::string& phoneNumber) override;
  bool onPhoneNumberCancel(PhoneNumberViewController& dialog) override;
  void onLicenseAccepted(LicenseViewController& screen) override;
  void onLicenseRefused(LicenseViewController& screen) override;
  void aboutViewControllerDidFinish(AboutViewController& screen) override;
  void onCall(const std::vector<VisioContactEntry>& contacts) override;
  void onSendEmail(const std::vector<VisioContactEntry>& contacts) override;
  void cameraViewControllerDidFinish(InCallScreen& screen) override;

  // Device and application reports.
  void onBatteryChanged();
  void onReachabilityChanged();
  void appWillResignActive();
  bool isHeadsetPluggedIn() const { return false; }

  // A copy of the calling contact, safe from any thread.
  VisioContact contact() const;
  // Who the last call placed or answered is with, for the in-call screen to say while it is set up.
  const std::string& callee() const { return m_callee; }
  // The busy indicator of a call being placed goes.
  void stopCallingIndicator();
  int nextAction() const { return m_nextAction; }
  bool loginValidated() const { return m_loginValidated; }
  bool phoneNumberValidated() const { return m_phoneNumberValidated; }
  bool canConnectWithPhoneNumber() const { return m_canConnectWithPhoneNumber; }
  const std::string& login() const { return m_login; }
  const std::string& password() const { return m_password; }
  const std::vector<std::string>& multiPointContacts() const { return m_contacts; }
  ViewControllerWrapper* wrapper() const { return m_wrapper.get(); }

  // Whether a main screen has appeared in this process; tests start from a fresh process's flag.
  static bool hasAppearedBefore();
  static void resetAppearedBefore();

  std::shared_ptr<CallButton> vCallButton;
  std::shared_ptr<ui::ImageView> vLogo;
  std::shared_ptr<ui::Button> vMenuButton;
  std::shared_ptr<ui::Label> vMessageLabel;
  std::shared_ptr<ui::Label> vPhoneLabel;
  std::shared_ptr<ui::ActivityIndicatorView> vProgress;

  std::shared_ptr<InCallScreen> cameraViewController;
  std::shared_ptr<UrlViewController> urlViewController;
  std::string mPhoneNumber;
  std::unique_ptr<ProgressAlertView> alertView;
  std::string loginError;
  std::unique_ptr<platform::AudioPlayer> player;

 private:
  std::shared_ptr<ViewController> self();
  // What a confirmed login or phone number does, also without a dialog.
  void logInWith(const std::string& login, const std::string& password);
  void usePhoneNumber(const std::string& phoneNumber);
  // Runs the work on the main loop, unless the screen is gone by then.
  void performOnMain(std::function<void(ViewController&)> work);
  // Presents the screen with the transition over this one, animated; false when refused.
  bool presentScreen(std::shared_ptr<ui::ViewController> screen, ui::ModalTransitionStyle transition);

  WebClient& m_webClient;
  platform::DeviceInfo& m_device;
  const InCallScreenFactory m_inCallScreenFactory;

  std::unique_ptr<ViewControllerWrapper> m_wrapper;
  std::unique_ptr<platform::Reachability> reach;
  std::string m_login;
  std::string m_password;
  std::vector<std::string> m_contacts;
  bool m_loginValidated = false;
  bool m_phoneNumberValidated = false;
  bool m_canConnectWithPhoneNumber = false;
  // The last login got no usable answer: the message line says so until a login is sent again.
  bool m_loginFailed = false;
  int m_nextAction = kNothing;
  // Written on the messages thread, read on the main loop.
  mutable std::mutex m_contactLock;
  VisioContact m_contact;
  std::string m_callee;
};
