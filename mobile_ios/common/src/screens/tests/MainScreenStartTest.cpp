/*
 * Follows the main screen from loading through the terms, the identification dialogs and the two
 * logins to the text on its message line. Remembered preferences decide what the first appearance
 * opens or sends; the web service's reply then gives the server, login and password for the fake
 * conference client, whose result comes back as the wrapper's state and the message. Requests and
 * client calls run beside the main loop, so tests wait with runUntil(), settle() or
 * settleRequests() before they look. The mark of a first appearance, the preferences and the logs
 * outlive a screen, so loops that show it again reset them or count from a baseline.
 */
#include "MainScreenTest.h"

#include "AboutViewController.h"
#include "Action.h"
#include "AudioClient.h"
#include "BuildConstants.h"
#include "FormatTranslated.h"
#include "Helpers.h"
#include "LicenseViewController.h"
#include "LogCapture.h"
#include "LoginViewController.h"
#include "OperationGate.h"
#include "PhoneNumberViewController.h"
#include "RefuseViewController.h"
#include "Renderer.h"
#include "VisioActionsThread.h"
#include "VisioContacts.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace screens_test {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeVisioCall;

constexpr const char* kLogin = "dr.house@clinic.example";
// Differs from the "session-pass" of the scripted replies, so that a check can tell which of the
// two passwords was sent.
constexpr const char* kPassword = "typed-pass";

// Regions of the main screen's layout, in window coordinates.
const ui::Rect kCallButtonDisc{250, 90, 10, 30};
// The middle of the message's one line of text.
const ui::Rect kMessageLine{90, 241, 390, 16};
const ui::Rect kSpinner{381, 129, 16, 16};
constexpr double kBackgroundRed = 0xEE;

class MainScreenStartTest : public MainScreenTest {
 protected:
  // What the user has left in the preferences before the application starts.
  void remember(bool licenseAccepted, const std::string& phoneNumber, const std::string& login,
                const std::string& password) {
    // The licence flag is written even when false, whereas empty strings are skipped and leave an
    // older value in place. A caller that needs a key absent has to remove it.
    preferences.setBool("licenseAccepted", licenseAccepted);
    if (!phoneNumber.empty()) preferences.setString("phoneNumber", phoneNumber);
    if (!login.empty()) preferences.setString("login", login);
    if (!password.empty()) preferences.setString("password", password);
    preferences.synchronize();
  }

  // As a fresh start of the application with the login and password remembered, the screen not shown yet.
  void startAgainRemembered() {
    // The web-service client is kept here. The caller scripts the service between this call and
    // showScreen(), because the remembered login is sent as soon as the screen appears.
    dropScreen();
    ViewController::resetAppearedBefore();
    fake.clearCalls();
    remember(true, "", kLogin, kPassword);
  }

  // Shows the screen with the terms accepted and nothing remembered, then closes the login dialog it opens.
  void showWithoutDialog() {
    remember(true, "", "", "");
    showScreen();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(presented<LoginViewController>());
    // Closed without animation, so that the screen is free at once. The first appearance is now
    // used up, and any later one does the deferred action.
    screen->dismiss(false);
    ASSERT_EQ(screen->presentedViewController(), nullptr);
  }

  // The login dialog shown over the main screen; fails the test when there is none.
  std::shared_ptr<LoginViewController> loginDialog() {
    auto dialog = presented<LoginViewController>();
    // EXPECT and not ASSERT, because the function returns a value and GoogleTest's ASSERT needs a
    // void one. Callers still have to check for null.
    EXPECT_TRUE(dialog) << "no login dialog";
    return dialog;
  }

  // Types a login and password into the shown login dialog and confirms them.
  void confirmLogin(const std::string& login, const std::string& password) {
    auto dialog = loginDialog();
    ASSERT_TRUE(dialog);
    // The segment is chosen and its handler called by hand, so that the fields are those for a
    // login before they are filled.
    dialog->vSegments->setSelectedSegmentIndex(LoginViewController::kLoginSegment);
    dialog->showLogin();
    dialog->vLoginField->setText(login);
    dialog->vPasswordField->setText(password);
    dialog->onOk();
    settle();
  }

  // The "user" of every login request the web service received, in order.
  std::vector<std::string> loginUsers() const {
    std::vector<std::string> users;
    // A request without a user is kept as empty text, so that the size of the list stays the
    // number of logins sent.
    for (const auto& request : received("/login.php", "login")) users.push_back(request.parameter("user").value_or(""));
    return users;
  }

  // Keeps the order and the arguments. A comparison with a list of one call thus proves the
  // arguments and also that there was no second call.
  std::vector<FakeVisioCall> callsOf(const std::string& operation) const {
    std::vector<FakeVisioCall> found;
    for (const auto& call : fake.calls()) {
      if (call.operation == operation) found.push_back(call);
    }
    return found;
  }
};

TEST_F(MainScreenStartTest, LoadingMakesTheServicesAndStartsTheConferenceClient) {
  // Set before loading, so that the device already has a level when the screen turns battery
  // monitoring on.
  setBattery(42);
  makeScreen();
  // view() loads the screen without letting it appear: no terms, no dialog and no login come up,
  // and what is checked is the state that loading alone leaves.
  screen->view();

  EXPECT_NE(screen->wrapper(), nullptr);
  EXPECT_NE(VisioContacts::getInstance(), nullptr);
  EXPECT_NE(AudioClient::getInstance(), nullptr);
  EXPECT_EQ(screen->vPhoneLabel->text(), "Not identified");
  EXPECT_TRUE(screen->vCallButton->canCall());
  EXPECT_FALSE(screen->vCallButton->isCalled());
  EXPECT_FALSE(screen->vCallButton->isOnline());
  EXPECT_TRUE(screen->vProgress->isHidden());
  EXPECT_EQ(screen->vMessageLabel->text(), "Connecting to Sanavista...");
  EXPECT_TRUE(screen->vMenuButton->image(ui::control_state::kNormal));
  EXPECT_FALSE(webClient->connected());
  EXPECT_TRUE(device.batteryMonitoringEnabled());
  EXPECT_TRUE(webClient->currentBatch()) << "obsolete batches were not cleared";
  EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
  // Waited for, because the conference client is started on a thread of its own and not within
  // view().
  ASSERT_TRUE(runUntil([&] { return fake.count("init") == 1; }));
}

TEST_F(MainScreenStartTest, LoadingReadsTheContactCacheFile) {
  {
    // This cache only writes the file. It ends with the block, before the screen makes its own, so
    // the contact found below can only have been read from disk.
    VisioContacts cache;
    VisioContact contact;
    contact.login = "nurse.joy";
    contact.folder = "Ward 3";
    cache.mergeContacts({contact});
    fs::create_directories(getMobileFolder());
    ASSERT_TRUE(cache.save(getMobileFolder()));
  }
  makeScreen();
  screen->view();

  // The one contact, with its one folder, makes one group, so it is found at group 0, row 0.
  ASSERT_EQ(VisioContacts::getInstance()->getGroupCount(), 1);
  EXPECT_EQ(VisioContacts::getInstance()->getContact(0, 0)->login, "nurse.joy");
}

TEST_F(MainScreenStartTest, AMissingRingToneIsLoggedOnce) {
  testing_support::LogCapture log;
  // Removed before the screen is made, because loading opens the file. Without it, loading goes on
  // with a null player.
  fs::remove(bundle.path() / "incomingcall.wav");
  makeScreen();
  screen->view();

  EXPECT_EQ(screen->player, nullptr);
  EXPECT_EQ(log.countStartingWith("No ring tone"), 1u);
}

TEST_F(MainScreenStartTest, OnlyLandscapeRightTurnsTheScreen) {
  makeScreen();
  // The screen is made but not loaded, so the answer must not depend on its view. Of the values 0
  // to 4, only 3 gives true.
  for (int orientation = 0; orientation <= 4; ++orientation) {
    EXPECT_EQ(screen->shouldAutorotate(orientation), orientation == 3) << orientation;
  }
}

TEST_F(MainScreenStartTest, FirstAppearance) {
  // The rows spell out the rule. The terms come first unless they were accepted or a phone number
  // is known; after that, a login goes out only when both login and password are remembered, and
  // otherwise the dialog opens.
  const struct {
    const char* name;
    bool licenseAccepted;
    std::string phoneNumber;
    std::string login;
    std::string password;
    // "terms", "login dialog" or "logged in".
    std::string outcome;
  } cases[] = {
      {"nothing known", false, "", "", "", "terms"},
      {"terms refused before", false, "", kLogin, kPassword, "terms"},
      {"terms accepted, nothing remembered", true, "", "", "", "login dialog"},
      {"terms accepted, login without password", true, "", kLogin, "", "login dialog"},
      {"terms accepted, login and password", true, "", kLogin, kPassword, "logged in"},
      {"known phone number, terms never seen", false, "+33612345678", "", "", "login dialog"},
      {"known phone number, login and password", false, "+33612345678", kLogin, kPassword, "logged in"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    dropScreen();
    ViewController::resetAppearedBefore();
    // remember() skips empty values, so without the removals a row would inherit the login or
    // password of the one before.
    preferences.remove("phoneNumber");
    preferences.remove("login");
    preferences.remove("password");
    remember(test.licenseAccepted, test.phoneNumber, test.login, test.password);
    const size_t loginsBefore = loginUsers().size();
    // The reply repeats the row's login because the screen takes over the login the service gives.
    // With another one in the reply, the label check could depend on when it arrives.
    scriptLoginReply({{"login", test.login}});

    showScreen();

    EXPECT_TRUE(ViewController::hasAppearedBefore());
    EXPECT_EQ(static_cast<bool>(presented<LicenseViewController>()), test.outcome == "terms");
    EXPECT_EQ(static_cast<bool>(presented<LoginViewController>()), test.outcome == "login dialog");
    if (auto dialog = presented<LoginViewController>()) {
      EXPECT_EQ(dialog->error, "");
    }
    if (test.outcome == "logged in") {
      EXPECT_EQ(screen->presentedViewController(), nullptr);
      EXPECT_EQ(screen->vPhoneLabel->text(), std::string("Login: ") + kLogin);
      EXPECT_TRUE(screen->loginValidated());
      settleRequests();
      EXPECT_EQ(loginUsers().size(), loginsBefore + 1);
      EXPECT_EQ(loginUsers().back(), kLogin);
    } else {
      EXPECT_EQ(screen->vPhoneLabel->text(), "Not identified");
      EXPECT_FALSE(screen->loginValidated());
      // Also needed where no login is expected: one sent by mistake gets the time to arrive before
      // it is counted.
      settleRequests();
      EXPECT_EQ(loginUsers().size(), loginsBefore);
    }
  }
}

TEST_F(MainScreenStartTest, AcceptedTermsLeadToTheLoginDialog) {
  remember(false, "", "", "");
  showScreen();
  auto terms = presented<LicenseViewController>();
  ASSERT_TRUE(terms);

  terms->onAcceptClicked();
  // The terms are still over the screen at this point, so the dialog cannot open yet. It is noted
  // as the next action, done once they are gone, and the note is back to kNothing afterwards.
  EXPECT_EQ(screen->nextAction(), ViewController::kAskLogin);
  settle();

  EXPECT_TRUE(preferences.boolForKey("licenseAccepted"));
  auto dialog = loginDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->error, "");
  EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
}

TEST_F(MainScreenStartTest, RefusedTermsAreRememberedAndLeaveTheRefusalScreen) {
  remember(false, "", "", "");
  showScreen();
  auto terms = presented<LicenseViewController>();
  ASSERT_TRUE(terms);

  terms->onRefuseClicked();
  settle();

  EXPECT_FALSE(preferences.boolForKey("licenseAccepted"));
  // boolForKey() gives false for a missing key as well; that the key has a text proves the refusal
  // was written.
  EXPECT_TRUE(preferences.stringForKey("licenseAccepted"));
  // The refusal screen stands over the terms, not directly over the main screen, so it is looked
  // for there.
  EXPECT_TRUE(dynamic_cast<RefuseViewController*>(terms->presentedViewController()));
  EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
}

TEST_F(MainScreenStartTest, LaterAppearancesDoTheDeferredAction) {
  // The first appearance has to be over, as it goes by the preferences; only later ones look at
  // the next action.
  showWithoutDialog();
  testing_support::LogCapture log;
  const struct {
    const char* name;
    std::function<void()> defer;
    std::function<void()> check;
  } cases[] = {
      {"nothing", [] {},
       [&] {
         EXPECT_EQ(screen->presentedViewController(), nullptr);
         EXPECT_TRUE(inCallScreens.empty());
       }},
      {"ask the login",
       [&] {
         // The error is set before the terms are accepted: the deferred dialog takes its text from
         // loginError when it opens.
         screen->loginError = "Account locked";
         auto terms = std::make_shared<LicenseViewController>();
         screen->onLicenseAccepted(*terms);
       },
       [&] {
         auto dialog = loginDialog();
         ASSERT_TRUE(dialog);
         EXPECT_EQ(dialog->error, "Account locked");
         screen->dismiss(false);
       }},
      {"send the current batch",
       [&] {
         // The connection is only pretended, so that the batch counts as sendable. The row's check
         // takes it back.
         webClient->setConnected(true);
         screen->sendCurrentBatch();
       },
       [&] {
         // Sent as far as this client can without an upload address.
         EXPECT_EQ(log.countStartingWith("No upload address, batch "), 1u);
         EXPECT_EQ(screen->presentedViewController(), nullptr);
         webClient->setConnected(false);
       }},
      {"open the in-call screen offline", [&] { screen->onSendEmail({}); },
       [&] {
         // The list was empty in the first row, so the single entry is the screen this row opened.
         // hideCamera() closes it again and leaves the main screen free.
         ASSERT_EQ(inCallScreens.size(), 1u);
         EXPECT_TRUE(inCallScreens[0]->madeOffline);
         EXPECT_EQ(screen->presentedViewController(), inCallScreens[0].get());
         screen->hideCamera();
         settle();
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // An empty screen is put over this one so that the row's action has to be deferred. Dismissing
    // it makes the main screen appear again, which is when the action is done.
    present(std::make_shared<ui::ViewController>());
    test.defer();
    screen->dismiss(true);
    settle();
    test.check();
    // Each action is done once: were it still noted, the next appearance would repeat it.
    EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
  }
}

// ---- Identification ----

TEST_F(MainScreenStartTest, TheIdentificationDialogsOpenWithTheLastError) {
  showWithoutDialog();
  for (const std::string error : {"", "Unknown account"}) {
    SCOPED_TRACE(error);
    ASSERT_TRUE(screen->askLogin(error));
    settle();
    auto login = loginDialog();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->error, error);
    // The delegate is a weak pointer, so a dialog does not keep the main screen alive.
    EXPECT_EQ(login->delegate.lock(), screen);
    EXPECT_EQ(login->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
    // Closed before the other dialog is asked for, so that each one opens over a free screen.
    screen->dismiss(false);

    ASSERT_TRUE(screen->askPhoneNumber(error));
    settle();
    auto phone = presented<PhoneNumberViewController>();
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->error, error);
    EXPECT_EQ(phone->delegate.lock(), screen);
    EXPECT_EQ(phone->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
    screen->dismiss(false);
  }
}

TEST_F(MainScreenStartTest, AConfirmedLoginIsRememberedAndSentOnce) {
  remember(true, "", "", "");
  showScreen();
  // The first login's reply, a refusal as nothing is scripted, is held until the second confirmation has been made:
  // handled before it, as a slow test thread allows, it would end the first login and open a dialog of its own.
  service.setStall(true);

  confirmLogin(kLogin, kPassword);

  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_TRUE(screen->loginValidated());
  // Login and phone number exclude each other. Confirming one sets it in the client and clears the
  // other, and usePhoneNumber records which was used.
  EXPECT_FALSE(screen->canConnectWithPhoneNumber());
  EXPECT_EQ(screen->login(), kLogin);
  EXPECT_EQ(screen->password(), kPassword);
  EXPECT_EQ(preferences.stringForKey("login"), kLogin);
  EXPECT_EQ(preferences.stringForKey("password"), kPassword);
  EXPECT_FALSE(preferences.boolForKey("usePhoneNumber"));
  EXPECT_EQ(webClient->login(), kLogin);
  EXPECT_EQ(webClient->phoneNumber(), std::nullopt);
  EXPECT_EQ(screen->vPhoneLabel->text(), std::string("Login: ") + kLogin);

  // A second confirmation while the first holds changes nothing.
  screen->askLogin("");
  settle();
  confirmLogin("other@clinic.example", "other-pass");
  // The held refusal is let through only now. It ends the first login, yet the remembered login
  // and password have to stay as confirmed.
  service.setStall(false);
  settleRequests();

  EXPECT_EQ(loginUsers(), std::vector<std::string>{kLogin});
  EXPECT_EQ(preferences.stringForKey("login"), kLogin);
  EXPECT_EQ(screen->password(), kPassword);
  EXPECT_EQ(screen->vPhoneLabel->text(), std::string("Login: ") + kLogin);
}

TEST_F(MainScreenStartTest, NoPasswordReachesThePreferencesFile) {
  remember(true, "", "", "");
  showScreen();
  confirmLogin(kLogin, kPassword);

  const std::string file = preferencesFileText();
  // Finding the login proves that the file has been written; without that, the two absences below
  // would prove nothing.
  EXPECT_NE(file.find(kLogin), std::string::npos) << file;
  EXPECT_EQ(file.find("password"), std::string::npos) << file;
  EXPECT_EQ(file.find(kPassword), std::string::npos) << file;

  // The secret store keeps it for the next start.
  platform::Preferences reread(configurationFolder.path() / "preferences.json", configurationFolder.path() / "secrets");
  // A second object over the same folder reads what is really on disk. It is local, so the global
  // pointer goes back to the fixture's preferences before the test ends.
  platform::setPreferences(&reread);
  screen->loadLoginPassword();
  platform::setPreferences(&preferences);
  EXPECT_EQ(screen->login(), kLogin);
  EXPECT_EQ(screen->password(), kPassword);
}

TEST_F(MainScreenStartTest, APhoneNumberFromTheLoginDialogIsRememberedAndSent) {
  remember(true, "", kLogin, kPassword);
  // With its password removed the login cannot be sent by itself, so the dialog opens and the
  // phone number can be typed there.
  preferences.remove("password");
  showScreen();
  auto dialog = loginDialog();
  ASSERT_TRUE(dialog);
  dialog->vSegments->setSelectedSegmentIndex(LoginViewController::kPhoneNumberSegment);
  dialog->showPhoneNumber();
  // Both segments share this field, so the phone number is typed where the login would be.
  dialog->vLoginField->setText("+33612345678");
  dialog->onOk();
  settle();
  settleRequests();

  EXPECT_TRUE(screen->canConnectWithPhoneNumber());
  EXPECT_TRUE(screen->phoneNumberValidated());
  EXPECT_EQ(screen->mPhoneNumber, "+33612345678");
  EXPECT_EQ(preferences.stringForKey("phoneNumber"), "+33612345678");
  EXPECT_TRUE(preferences.boolForKey("usePhoneNumber"));
  EXPECT_EQ(webClient->phoneNumber(), "+33612345678");
  EXPECT_EQ(webClient->login(), std::nullopt);
  // The service gets the phone number in the same "user" parameter as a login.
  EXPECT_EQ(loginUsers(), std::vector<std::string>{"+33612345678"});
  EXPECT_EQ(screen->vPhoneLabel->text(), "Phone number: +33612345678");
}

TEST_F(MainScreenStartTest, APhoneNumberAloneIsKeptButNotSent) {
  showWithoutDialog();
  auto dialog = std::make_shared<PhoneNumberViewController>();
  // The result tells whether a number is known: false here, true once one has been confirmed
  // below.
  EXPECT_FALSE(screen->onPhoneNumberCancel(*dialog));

  screen->onPhoneNumberOk(*dialog, "0612345678");
  settleRequests();

  EXPECT_TRUE(screen->onPhoneNumberCancel(*dialog));
  EXPECT_EQ(screen->mPhoneNumber, "0612345678");
  // The number lives only in the screen and its label. Unlike one from the login dialog, it is
  // neither stored nor sent.
  EXPECT_EQ(preferences.stringForKey("phoneNumber"), std::nullopt);
  EXPECT_TRUE(loginUsers().empty());
  EXPECT_EQ(screen->vPhoneLabel->text(), "Phone number: 0612345678");
}

TEST_F(MainScreenStartTest, CancellingTheLoginDialogRefusesUseOnlyWhileOffline) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "offline");
    dropScreen();
    ViewController::resetAppearedBefore();
    remember(true, "", "", "");
    showScreen();
    // Set after the screen has appeared and before the cancel, since onCancel() is where the
    // connection counts.
    webClient->setConnected(connected);
    auto dialog = loginDialog();
    ASSERT_TRUE(dialog);

    dialog->onCancel();
    settle();

    EXPECT_EQ(static_cast<bool>(presented<RefuseViewController>()), !connected);
    if (connected) {
      EXPECT_EQ(screen->presentedViewController(), nullptr);
    }
  }
}

TEST_F(MainScreenStartTest, WorkPostedToTheMainLoopDoesNotKeepTheScreen) {
  showWithoutDialog();
  auto dialog = std::make_shared<LoginViewController>();
  // The cancel leaves work waiting in the main loop. The window then lets go of the screen, and
  // the test's own pointer is the last one to be released.
  screen->onLoginCancel(*dialog);
  window->setRootViewController(root);

  std::weak_ptr<ViewController> gone = screen;
  screen.reset();
  // Expired before the loop has run: the waiting work does not own the screen. settle() then runs
  // it with the screen gone, and it must not present anything.
  EXPECT_TRUE(gone.expired());
  settle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(MainScreenStartTest, TheAboutScreenClosesWhenDone) {
  showWithoutDialog();
  auto about = std::make_shared<AboutViewController>();
  present(about);

  screen->aboutViewControllerDidFinish(*about);
  settle();

  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// ---- The web service's login reply and the session server ----

TEST_F(MainScreenStartTest, TheLoginReplyConnectsToItsServerWithTheRightPassword) {
  // The reply's password goes to the session server. When it is empty, the remembered one takes
  // its place, so the second row ends with the login {"dr.house", "typed-pass"}.
  const struct {
    const char* name;
    std::string replyPassword;
    std::string sessionPassword;
  } cases[] = {
      {"the reply's password", "session-pass", "session-pass"},
      {"empty: the remembered one", "", kPassword},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    startAgainRemembered();
    scriptLoginReply(
        {{"login", "dr.house"}, {"password", test.replyPassword}, {"server_host", "127.0.0.1"}, {"server_port", 4443}});

    showScreen();
    ASSERT_TRUE(runUntil([&] { return fake.count("login") == 1; }));

    // The fake logs arguments as text, so port 4443 shows as "4443". The list of one call also
    // proves that the server was set only once.
    EXPECT_EQ(callsOf("setServer"), (std::vector<FakeVisioCall>{{"setServer", {"127.0.0.1", "4443"}}}));
    // The service may give the session server's login another form than the one typed.
    EXPECT_EQ(callsOf("login"), (std::vector<FakeVisioCall>{{"login", {"dr.house", test.sessionPassword}}}));
    // The screen takes over the login of the reply in place of the longer one it had remembered,
    // and the audio client gets the same.
    EXPECT_EQ(screen->login(), "dr.house");
    EXPECT_EQ(screen->wrapper()->host(), "127.0.0.1");
    EXPECT_EQ(screen->wrapper()->port(), 4443);
    EXPECT_EQ(AudioClient::getInstance()->getCallerLogin(), "dr.house");
    // The connection is allowed to finish, so that the next row does not drop the screen in the
    // middle of it.
    waitUntilConnected();
  }
}

TEST_F(MainScreenStartTest, TheLoginReplyUploadsThePendingBatches) {
  // A folder left under the batch folder stands for a batch from an earlier run. The picture is
  // 3000 filler bytes, and the address is percent-encoded, "%40" being the "@".
  const fs::path pending = fs::path(getBatchFolder()) / "1000";
  fs::create_directories(pending);
  testing_support::writeFile(pending / "1.jpg", std::string(3000, 'P'));
  testing_support::writeFile(pending / "emails.txt", "&email=a%40b.fr");
  remember(true, "", kLogin, kPassword);
  // The upload address comes only with this reply, so the batch cannot be sent before the login
  // has been answered.
  scriptLoginReply({{"upload_url", service.url("/upload.php")}});

  showScreen();

  ASSERT_TRUE(runUntil([&] {
    for (const auto& request : service.requests()) {
      if (request.path == "/upload.php") return true;
    }
    return false;
  }));
}

TEST_F(MainScreenStartTest, TheLoginReplyDropsTheQueuedRequests) {
  testing_support::OperationGate gate;
  // Holds the conference thread inside init, so that whatever is posted meanwhile stays in the
  // queue.
  fake.setHook("init", [&] { gate.pass(); });
  showWithoutDialog();
  // The call is posted only once the thread is known to be held. Otherwise it might run before the
  // login reply gets to drop it.
  ASSERT_TRUE(gate.waitEntered());
  VisioActionsThread::getInstance()->postCall({"someone"});

  // The reply has to empty the queue before the gate opens. Afterwards the thread finds the login
  // but not the call to "someone".
  screen->onLogin(kLogin, "session-pass", "127.0.0.1", 4443, "");
  gate.open();
  ASSERT_TRUE(runUntil([&] { return fake.count("login") == 1; }));

  EXPECT_EQ(fake.count("callUsers"), 0u);
  EXPECT_EQ(fake.count("callUser"), 0u);
  EXPECT_EQ(callsOf("login"), (std::vector<FakeVisioCall>{{"login", {kLogin, "session-pass"}}}));
}

TEST_F(MainScreenStartTest, TheCallRightNeedsTheServersWordAndMultipointContacts) {
  showWithoutDialog();
  // The button allows a call only when the server allows it and there is at least one multipoint
  // contact. The message follows the same result, while the button counts as online in all four
  // rows.
  const struct {
    bool serverAllows;
    std::vector<std::string> contacts;
    bool canCall;
  } cases[] = {
      {true, {"dr.who", "nurse.joy"}, true},
      {true, {}, false},
      {false, {"dr.who"}, false},
      {false, {}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.serverAllows << " " << test.contacts.size());
    fake.script([&](testing_support::FakeVisioResults& results) { results.canCall = test.serverAllows; });
    screen->onMultiPointContacts(test.contacts);
    // The state is set by hand because no connection is made here, and the message goes by the
    // wrapper's state.
    screen->wrapper()->setState(ViewControllerWrapper::Connected);

    screen->onConnected();

    EXPECT_EQ(screen->multiPointContacts(), test.contacts);
    EXPECT_EQ(screen->vCallButton->canCall(), test.canCall);
    EXPECT_TRUE(screen->vCallButton->isOnline());
    EXPECT_EQ(screen->vMessageLabel->text(), test.canCall ? "Welcome to Sanavista. Press the button to call."
                                                          : "Welcome to Sanavista. Press the button to begin.");
  }
}

TEST_F(MainScreenStartTest, MultipointContactsAreReplacedInOrder) {
  makeScreen();
  screen->onMultiPointContacts({"b", "a", "b"});
  // The second list takes the place of the first and is not merged with it: "b" is gone, and "c"
  // stays before "a", so nothing is sorted.
  screen->onMultiPointContacts({"c", "a"});
  EXPECT_EQ(screen->multiPointContacts(), (std::vector<std::string>{"c", "a"}));
}

TEST_F(MainScreenStartTest, ARefusedSessionLoginAsksTheLoginAgain) {
  // The web service accepts the login and the session server then refuses it, so the dialog opens
  // with the application's own text and not with one from the service.
  fake.script([](testing_support::FakeVisioResults& results) { results.login = false; });
  remember(true, "", kLogin, kPassword);
  scriptLoginReply();
  showScreen();

  ASSERT_TRUE(runUntil([&] { return presented<LoginViewController>() != nullptr; }));

  EXPECT_EQ(loginDialog()->error, "Login or password incorrect");
  EXPECT_EQ(screen->loginError, "Login or password incorrect");
  // The validation is taken back so that the login typed next is sent and not ignored as a second
  // one.
  EXPECT_FALSE(screen->loginValidated());
  EXPECT_EQ(screen->wrapper()->state(), ViewControllerWrapper::ConnectionFailed);
  EXPECT_EQ(screen->vMessageLabel->text(), "You are offline. For help, call 01 23 45 67 89.");
}

TEST_F(MainScreenStartTest, ARefusedWebLoginShowsTheServicesText) {
  remember(true, "", kLogin, kPassword);
  service.script("/login.php", "login", {200, R"({"command": "login", "result": 0, "error": "Unknown account"})"});
  showScreen();

  ASSERT_TRUE(runUntil([&] { return presented<LoginViewController>() != nullptr; }));

  EXPECT_EQ(loginDialog()->error, "Unknown account");
  EXPECT_FALSE(screen->loginValidated());
  // The refusal ends the road before the conference client is asked to connect.
  EXPECT_EQ(fake.count("connect"), 0u);
}

// A login that gets no usable answer is no refusal: the message line says the service could not be reached, and
// the login dialog, from the menu, sends it again.
TEST_F(MainScreenStartTest, AFailedWebLoginIsShownAndTheDialogTriesAgain) {
  const std::string unreachable = "The service could not be reached. To try again, log in from the menu.";
  const struct {
    const char* name;
    std::function<void()> breakService;
  } cases[] = {
      {"malformed reply",
       [&] {
         service.script("/login.php", "login", {200, "{\"command\": \"login\", "});
       }},
      {"error page",
       [&] {
         service.script("/login.php", "login", {500, "<html>Internal error</html>"});
       }},
      {"empty reply",
       [&] {
         service.script("/login.php", "login", {200, ""});
       }},
      {"no endpoint",
       [&] {
         // The reply is otherwise a good one. A null endpoint alone makes it unusable, and it is
         // treated like no answer at all.
         scriptLoginReply({{"endpoint", nullptr}});
       }},
      {"closed in the middle of the body", [&] { service.setDrop(true); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    startAgainRemembered();
    // The service is broken before the screen appears, because the remembered login leaves with
    // the first appearance.
    test.breakService();
    showScreen();
    ASSERT_TRUE(runUntil([&] { return screen->vMessageLabel->text() == unreachable; }));
    EXPECT_FALSE(screen->loginValidated());
    // In contrast to a refusal, no dialog opens by itself, but the validation is gone, so a new
    // login can be sent.
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    // Whatever else the screen hears keeps the message.
    screen->updateMessage();
    EXPECT_EQ(screen->vMessageLabel->text(), unreachable);

    // Only the last row sets the drop; clearing it after each one keeps the second attempt the
    // same for all.
    service.setDrop(false);
    scriptLoginReply({{"server_host", "127.0.0.1"}, {"server_port", 4443}});
    // Stands for the menu's Log in. The usable reply is scripted before the confirmation that asks
    // for it.
    screen->askLogin("");
    settle();
    confirmLogin(kLogin, kPassword);
    waitUntilConnected();
    EXPECT_NE(screen->vMessageLabel->text(), unreachable);
    EXPECT_EQ(loginUsers().back(), kLogin);
  }
}

// A login error while another screen is over this one is not lost: the dialog opens once that screen has gone,
// whether it was leaving already or is dismissed later.
TEST_F(MainScreenStartTest, ALoginErrorWaitsForTheScreenOverThisOne) {
  showWithoutDialog();
  const struct {
    const char* name;
    bool screenOver;
    bool leaving;
  } cases[] = {
      {"nothing over the screen", false, false},
      {"a screen leaving", true, true},
      {"a screen staying", true, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::shared_ptr<ui::ViewController> over;
    if (test.screenOver) {
      over = std::make_shared<ui::ViewController>();
      present(over);
    }
    // Animated and not settled, so the other screen is still on its way out when the error comes.
    if (test.leaving) screen->dismiss(true);

    screen->onLoginError("Account locked");

    EXPECT_FALSE(screen->loginValidated());
    EXPECT_EQ(screen->loginError, "Account locked");
    // With a screen over this one the dialog is only noted, whether that screen is leaving or
    // staying. With none it opens at once and nothing is noted.
    EXPECT_EQ(screen->nextAction(), test.screenOver ? ViewController::kAskLogin : ViewController::kNothing);
    settle();
    if (test.screenOver) {
      // After settling, the leaving screen has gone, while the staying one is still presented. It
      // is then dismissed here, and the dialog has to follow.
      EXPECT_EQ(over->presentingViewController(), test.leaving ? nullptr : screen.get());
      if (!test.leaving) screen->dismiss(false);
    }
    auto dialog = loginDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->error, "Account locked");
    EXPECT_EQ(screen->nextAction(), ViewController::kNothing);
    screen->dismiss(false);
  }
}

// ---- The message line ----

TEST_F(MainScreenStartTest, TheMessageLineFollowsTheConnectionState) {
  showWithoutDialog();
  const std::string offline = "You are offline. For help, call 01 23 45 67 89.";
  // The server's drop changes the text in two states: waiting becomes offline, and connected
  // becomes the notice that the server ended the connection. After a failed connection the text is
  // offline either way.
  const struct {
    const char* name;
    int32_t state;
    bool dropped;
    bool canCall;
    std::string text;
    bool online;
  } cases[] = {
      // The server's drop is never undone here, so the rows without it come first.
      {"waiting", ViewControllerWrapper::Initial, false, true, "Connecting to Sanavista...", false},
      {"can_call", ViewControllerWrapper::Connected, false, true, "Welcome to Sanavista. Press the button to call.",
       true},
      {"cannot_call", ViewControllerWrapper::Connected, false, false,
       "Welcome to Sanavista. Press the button to begin.", true},
      {"disconnected_on_request", ViewControllerWrapper::DisconnectedOnRequest, false, true, offline, false},
      {"connection_failed", ViewControllerWrapper::ConnectionFailed, false, true, offline, false},
      {"dropped_while_waiting", ViewControllerWrapper::Initial, true, true, offline, false},
      {"dropped_while_connected", ViewControllerWrapper::Connected, true, true, "The server ended the connection.",
       true},
      {"dropped_then_failed", ViewControllerWrapper::ConnectionFailed, true, true, offline, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The drop is made once, by the first row that needs it, through the message the wrapper would
    // receive. Later rows find it already set.
    if (test.dropped && !screen->wrapper()->isDisconnected()) {
      screen->wrapper()->setState(ViewControllerWrapper::Initial);
      screen->wrapper()->onReceiveMessage(std::make_shared<Action>(ActionType::Disconnected));
      ASSERT_TRUE(screen->wrapper()->isDisconnected());
    }
    screen->wrapper()->setState(test.state);
    screen->vCallButton->setCanCall(test.canCall);
    // Button and spinner start the wrong way round, so that updateMessage() has to show the one
    // and hide the other itself.
    screen->vCallButton->setHidden(true);
    screen->vProgress->setHidden(false);

    screen->updateMessage();

    EXPECT_EQ(screen->vMessageLabel->text(), test.text);
    EXPECT_EQ(screen->vCallButton->isOnline(), test.online);
    EXPECT_FALSE(screen->vCallButton->isHidden());
    EXPECT_TRUE(screen->vProgress->isHidden());

    const auto image = screenshot(std::string("main_screen_") + test.name);
    EXPECT_EQ(image.width(), window->bounds().width);
    EXPECT_EQ(image.height(), window->bounds().height);
    // The disc of the call button: green when the user may call, else blue, never the grey of a disabled look.
    const auto disc = meanColour(image, kCallButtonDisc);
    // A grey has about equal channels and would fail both branches, which ask for a lead of more
    // than 60 or 40. The button is blue when offline, even if calling is allowed.
    if (test.online && test.canCall) {
      EXPECT_GT(disc.green, disc.red + 60);
    } else {
      EXPECT_GT(disc.blue, disc.green + 40);
    }
    // Dark text on the light background of the message line.
    EXPECT_LT(meanColour(image, kMessageLine).red, kBackgroundRed - 8);
    // The spinner is hidden: its place beside the button shows the background.
    EXPECT_NEAR(meanColour(image, kSpinner).red, kBackgroundRed, 4);
  }
}

// The message line holds two lines: each of its texts, in each shipped language, is drawn whole there, and the
// failure message is drawn as its reference shows it.
TEST_F(MainScreenStartTest, EachMessageReadsWholeOnItsTwoLinesInEveryLanguage) {
  // English is put in by hand; the others come from the names of the translation files, so that a
  // file such as "common_fr" gives "fr".
  std::vector<std::string> languages = {"en"};
  for (const auto& entry : fs::directory_iterator(bundle.path() / "translations")) {
    const std::string name = entry.path().stem().string();
    if (name.starts_with("common_")) languages.push_back(name.substr(std::string("common_").size()));
  }
  // At least one translation has to be found, or an empty folder would pass with English alone.
  ASSERT_GE(languages.size(), 2u);
  // Joins the lines as drawn with single spaces. The result equals the text only when nothing was
  // cut off or shortened, given that lines break at spaces.
  const auto shownWhole = [](const ui::Label& label) {
    std::string joined;
    for (const std::string& line : ui::Renderer::shownLines(label)) joined += (joined.empty() ? "" : " ") + line;
    return joined;
  };
  for (const std::string& language : languages) {
    SCOPED_TRACE(language);
    // The variable is overwritten and the loaded translations are dropped, so that the next
    // translate() reads the new language. The expected text may be fetched only after both.
    setenv("LANGUAGE", language.c_str(), 1);
    clearTranslations();
    const std::string unreachable = translate("ERROR_SERVICE_UNREACHABLE");
    startAgainRemembered();
    // An empty reply is one of the unusable answers, so the failure message comes up by the real
    // route and not by setText().
    service.script("/login.php", "login", {200, ""});
    showScreen();
    ASSERT_TRUE(runUntil([&] { return screen->vMessageLabel->text() == unreachable; }));
    EXPECT_EQ(shownWhole(*screen->vMessageLabel), unreachable);
    screenshot("main_screen_service_unreachable_" + language);

    const std::string product = build::kDisplayName;
    // The other texts are set on the label directly, filled in as they are shown: the product name
    // in the three welcome texts, the support number in the offline one.
    const std::vector<std::string> texts = {
        formatTranslated(translate("WELCOME_WAIT"), product),
        formatTranslated(translate("WELCOME_CALL"), product),
        formatTranslated(translate("WELCOME_CLICK"), product),
        formatTranslated(translate("WELCOME_OFFLINE"), translate("SUPPORT_PHONENUMBER")),
        translate("ERROR_DISCONNECTED"),
    };
    for (const std::string& text : texts) {
      screen->vMessageLabel->setText(text);
      EXPECT_EQ(shownWhole(*screen->vMessageLabel), text);
    }
  }
  // The variable belongs to the whole process, so later tests would otherwise run in the last
  // language tried.
  setenv("LANGUAGE", "en", 1);
  clearTranslations();
}

TEST_F(MainScreenStartTest, OnlyWelcomeTextsWithTheirMarkGetTheProductName) {
  // Only the first "%@" is replaced, and a second one stays as written. Marks such as "%s" and
  // "%d" are left alone, so a text holding only those is shown unchanged and no missing argument
  // is read.
  const struct {
    const char* key;
    int32_t state;
    bool canCall;
    std::string translation;
    std::string shown;
  } cases[] = {
      {"WELCOME_WAIT", ViewControllerWrapper::Initial, true, "Wait for %@", "Wait for Sanavista"},
      {"WELCOME_WAIT", ViewControllerWrapper::Initial, true, "Wait, 100%s sure", "Wait, 100%s sure"},
      {"WELCOME_CALL", ViewControllerWrapper::Connected, true, "%@ calls %@", "Sanavista calls %@"},
      {"WELCOME_CALL", ViewControllerWrapper::Connected, true, "Call now", "Call now"},
      {"WELCOME_CLICK", ViewControllerWrapper::Connected, false, "Click %d in %@", "Click %d in Sanavista"},
      {"WELCOME_CLICK", ViewControllerWrapper::Connected, false, "Click %s", "Click %s"},
  };
  makeScreen();
  screen->view();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.translation);
    setTranslation(test.key, test.translation);
    // State and call right select the text: waiting takes WELCOME_WAIT, connected takes
    // WELCOME_CALL or, without the right to call, WELCOME_CLICK. They have to match the key just
    // translated.
    screen->wrapper()->setState(test.state);
    screen->vCallButton->setCanCall(test.canCall);

    screen->updateMessage();

    EXPECT_EQ(screen->vMessageLabel->text(), test.shown);
  }
}

}  // namespace
}  // namespace screens_test
