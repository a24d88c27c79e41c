/*
 * Drives the login dialog by simulated typing and taps and checks what it shows, what it tells its
 * delegate and what it leaves in the preferences. Preferences are set before showDialog, since the
 * dialog takes its initial mode and texts from them. The recording delegate turns each answer into
 * one string, so a test compares a whole conversation with a plain vector. One listener and one
 * preferences store serve all dialogs of a test, so the tests that loop over cases must undo the
 * previous round themselves.
 */
#include "LogCapture.h"
#include "LoginViewController.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records what the dialog tells, and whether it had begun to close by then.
class RecordingLoginDelegate : public LoginViewControllerDelegate {
 public:
  void onLoginWithPhoneNumberOk(LoginViewController& dialog, const std::string& phoneNumber) override {
    record(dialog, "phone " + phoneNumber);
  }
  void onLoginWithLoginOk(LoginViewController& dialog, const std::string& login, const std::string& password) override {
    record(dialog, "login " + login + " " + password);
  }
  void onLoginCancel(LoginViewController& dialog) override { record(dialog, "cancel"); }

  std::vector<std::string> calls;
  std::vector<bool> closingWhenHeard;

 private:
  // Both vectors grow together, so the same index in each describes the same call. The closing
  // state has to be read here, inside the callback: by the time a test looks, the dialog may have
  // gone further.
  void record(LoginViewController& dialog, std::string call) {
    calls.push_back(std::move(call));
    closingWhenHeard.push_back(dialog.isBeingDismissed());
  }
};

class LoginViewControllerTest : public screens_test::ScreenTest {
 protected:
  // Delegate and error are set before the dialog is presented, because the error alert comes with
  // its appearance. An empty error means no earlier failure and gives no alert.
  std::shared_ptr<LoginViewController> showDialog(const std::string& error = "") {
    auto dialog = std::make_shared<LoginViewController>();
    dialog->delegate = listener;
    dialog->error = error;
    dialog->setModalTransitionStyle(ui::ModalTransitionStyle::kCrossDissolve);
    present(dialog);
    return dialog;
  }

  std::shared_ptr<RecordingLoginDelegate> listener = std::make_shared<RecordingLoginDelegate>();
};

TEST_F(LoginViewControllerTest, TheRememberedValuesChooseTheInitialMode) {
  // An empty optional leaves the key absent, which differs from a stored false. A stored
  // usePhoneNumber decides the mode even if that mode has nothing to show: false with only a phone
  // number gives login mode and an empty field. Without it, a remembered login selects login mode,
  // and nothing at all selects phone mode.
  const struct {
    const char* name;
    std::optional<bool> usePhoneNumber;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> login;
    bool phoneMode;
    std::string field;
  } cases[] = {
      {"nothing remembered", std::nullopt, std::nullopt, std::nullopt, true, ""},
      {"only a phone number", false, "0612345678", std::nullopt, false, ""},
      {"only a login", std::nullopt, std::nullopt, "a@b.fr", false, "a@b.fr"},
      {"both, phone preferred", true, "0612345678", "a@b.fr", true, "0612345678"},
      {"both, login preferred", false, "0612345678", "a@b.fr", false, "a@b.fr"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Values of the previous row would otherwise leak into this one. The false stored by the
    // second row, for example, would put the third in login mode and hide whether the login alone
    // does so.
    for (const char* key : {"usePhoneNumber", "phoneNumber", "login"}) preferences.remove(key);
    if (test.usePhoneNumber) preferences.setBool("usePhoneNumber", *test.usePhoneNumber);
    if (test.phoneNumber) preferences.setString("phoneNumber", *test.phoneNumber);
    if (test.login) preferences.setString("login", *test.login);

    auto dialog = showDialog();
    EXPECT_EQ(dialog->vSegments->selectedSegmentIndex(), test.phoneMode ? 0 : 1);
    EXPECT_EQ(dialog->vLoginField->text(), test.field);
    EXPECT_EQ(dialog->vPasswordField->isHidden(), test.phoneMode);
    EXPECT_EQ(dialog->vPasswordLabel->isHidden(), test.phoneMode);
    EXPECT_EQ(dialog->vLoginLabel->text(), test.phoneMode ? "Phone number" : "Login");
    EXPECT_EQ(dialog->vLoginField->placeholder(), test.phoneMode ? "+44 7700 900123" : "name@example.com");
    EXPECT_EQ(dialog->vLoginField->keyboardType(),
              test.phoneMode ? ui::KeyboardType::kPhonePad : ui::KeyboardType::kEmailAddress);
    EXPECT_EQ(dialog->vLoginField->returnKeyType(),
              test.phoneMode ? ui::ReturnKeyType::kDone : ui::ReturnKeyType::kNext);
    EXPECT_EQ(window->firstResponder(), nullptr) << "no field is focused";
    root->dismiss(false);
  }
}

TEST_F(LoginViewControllerTest, TheDialogShowsItsTranslatedTextsAndTheRememberedPassword) {
  preferences.setString("login", "a@b.fr");
  preferences.setString("password", "s3cret");
  auto dialog = showDialog();
  EXPECT_EQ(dialog->vTitle->title(), "Identification");
  EXPECT_EQ(dialog->vOK->title(), "OK");
  EXPECT_EQ(dialog->vCancel->title(), "Cancel");
  EXPECT_EQ(dialog->vSegments->titleForSegment(0), "Phone");
  EXPECT_EQ(dialog->vSegments->titleForSegment(1), "Login");
  EXPECT_EQ(dialog->vPasswordLabel->text(), "Password");
  EXPECT_EQ(dialog->vPasswordField->text(), "s3cret");
  EXPECT_TRUE(dialog->vPasswordField->isSecureTextEntry());
  EXPECT_TRUE(dialog->vLogo->isHidden());
  // The content is exactly as large as the view, so the form has nothing to scroll until the
  // keyboard adds an inset.
  EXPECT_EQ(dialog->vScrollView->contentSize(), ui::size(dialog->view().frame()));
  EXPECT_EQ(dialog->vBar->barStyle(), ui::NavigationBar::Style::kBlack);
}

TEST_F(LoginViewControllerTest, EachModeKeepsItsTextAcrossSwitchesAndThePasswordStays) {
  auto dialog = showDialog();
  driver->type(*dialog->vLoginField, "0612");
  driver->selectSegment(*dialog->vSegments, 1);
  EXPECT_EQ(dialog->vLoginField->text(), "");
  EXPECT_FALSE(dialog->vPasswordField->isHidden());
  driver->type(*dialog->vLoginField, "a@b.fr");
  driver->type(*dialog->vPasswordField, "pw");
  driver->selectSegment(*dialog->vSegments, 0);
  EXPECT_EQ(dialog->vLoginField->text(), "0612");
  EXPECT_TRUE(dialog->vPasswordField->isHidden());
  driver->selectSegment(*dialog->vSegments, 1);
  EXPECT_EQ(dialog->vLoginField->text(), "a@b.fr");
  EXPECT_EQ(dialog->vPasswordField->text(), "pw");
}

TEST_F(LoginViewControllerTest, OkHandsOnAValidIdentityAfterTheDialogBeganToClose) {
  const struct {
    int segment;
    std::string identifier;
    std::string password;
    std::string heard;
  } cases[] = {
      {0, "0612345678", "", "phone 0612345678"},
      {0, "+33612345678", "", "phone +33612345678"},
      {0, "0033612345", "", "phone 0033612345"},
      {0, "12", "", ""},
      {0, "a@b.fr", "", ""},
      {1, "a@b.fr", "pw", "login a@b.fr pw"},
      {1, "ab", "pw", ""},
      {1, "a@b.fr", "", ""},
      {1, "0612345678", "pw", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.identifier + " / " + test.password);
    listener->calls.clear();
    listener->closingWhenHeard.clear();
    auto dialog = showDialog();
    // The mode comes before the typing, as text typed first would be kept for the mode being left.
    driver->selectSegment(*dialog->vSegments, test.segment);
    driver->type(*dialog->vLoginField, test.identifier);
    driver->type(*dialog->vPasswordField, test.password);
    ASSERT_TRUE(driver->tapOutlet("vOK"));
    if (test.heard.empty()) {
      EXPECT_TRUE(listener->calls.empty());
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(shownAlert()->titleText(), "Error");
      EXPECT_EQ(shownAlert()->messageText(), "Check the phone number, or the login and password.");
      EXPECT_EQ(window->topViewController(), dialog.get()) << "the dialog stays";
      EXPECT_EQ(dialog->vLoginField->text(), test.identifier);
      EXPECT_EQ(dialog->vPasswordField->text(), test.password);
      // The alert lies over the dialog and is closed first, then the dialog, so that the next
      // round starts from the bare root.
      ASSERT_TRUE(driver->tapAlertAction("OK"));
      root->dismiss(false);
    } else {
      // Checked before settling: the delegate hears during the tap, while the dialog is still
      // closing.
      EXPECT_EQ(listener->calls, std::vector<std::string>{test.heard});
      EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{true});
      settle();
      EXPECT_EQ(window->topViewController(), root.get());
      EXPECT_EQ(shownAlert(), nullptr);
    }
  }
}

TEST_F(LoginViewControllerTest, CancelClosesTheDialogBeforeTheDelegateHears) {
  auto dialog = showDialog();
  ASSERT_TRUE(driver->tapOutlet("vCancel"));
  EXPECT_EQ(listener->calls, std::vector<std::string>{"cancel"});
  EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{true});
  EXPECT_EQ(window->topViewController(), root.get());
}

TEST_F(LoginViewControllerTest, AFailedEarlierLoginShowsTheFixedErrorAtAppearance) {
  auto quiet = showDialog();
  EXPECT_EQ(shownAlert(), nullptr);
  root->dismiss(false);

  // The text passed in only decides that an alert appears. Its wording must not reach the user,
  // who gets a fixed sentence instead.
  auto dialog = showDialog("HTTP 403: refused");
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(shownAlert()->messageText(), "Identification failed. Please try again.");
  EXPECT_EQ(shownAlert()->buttonTitles(), std::vector<std::string>{"OK"});
}

TEST_F(LoginViewControllerTest, TheKeyboardMakesRoomForTheWatchedFieldAndATapOnTheFormClosesIt) {
  preferences.setString("login", "a@b.fr");
  auto dialog = showDialog();
  ui::ScrollView& form = *dialog->vScrollView;

  // The newline stands for the return key, which in login mode is "next" and so moves the focus
  // instead of closing the keyboard.
  driver->type(*dialog->vLoginField, "\n");
  EXPECT_TRUE(dialog->vPasswordField->isFirstResponder()) << "return in the login field moves to the password";
  ASSERT_TRUE(window->isKeyboardShown());
  EXPECT_EQ(form.contentInset(), (ui::EdgeInsets{0, 0, ui::Window::kKeyboardHeight, 0}));
  EXPECT_EQ(form.scrollIndicatorInsets(), form.contentInset());
  EXPECT_GT(form.contentOffset().y, 0);
  EXPECT_TRUE(ui::containsRect(form.visibleRect(), dialog->vPasswordField->frame()));

  // A point beside the fields and below the bar: hitting a field would move the focus there and
  // keep the keyboard up.
  driver->tapAt({540, 60});
  EXPECT_FALSE(window->isKeyboardShown());
  EXPECT_EQ(window->firstResponder(), nullptr);
  EXPECT_EQ(form.contentInset(), ui::EdgeInsets{});
  EXPECT_EQ(form.scrollIndicatorInsets(), ui::EdgeInsets{});
  EXPECT_EQ(form.contentOffset(), (ui::Point{0, 0}));
}

TEST_F(LoginViewControllerTest, ThePasswordComesFromTheSecretStoreAndNothingIsWrittenOrLogged) {
  preferences.setString("login", "a@b.fr");
  preferences.setString("password", "s3cret");
  // Writes the file now, so that the text read next is a true baseline holding the login.
  ASSERT_TRUE(preferences.synchronize());
  const std::string before = testing_support::readFile(configurationFolder.path() / "preferences.json");
  EXPECT_EQ(before.find("s3cret"), std::string::npos);
  testing_support::LogCapture log(true);
  auto dialog = showDialog();
  EXPECT_EQ(dialog->vPasswordField->text(), "s3cret");
  // Typing appends, giving "s3cretX". A dialog that saved the password would thus change the
  // stored "s3cret", and the search of the log below finds both, as one begins with the other.
  driver->type(*dialog->vPasswordField, "X");
  ASSERT_TRUE(driver->tapOutlet("vOK"));
  EXPECT_EQ(listener->calls, std::vector<std::string>{"login a@b.fr s3cretX"});
  // Flushes what the dialog may have set, which a comparison with the old file would otherwise
  // miss.
  ASSERT_TRUE(preferences.synchronize());
  EXPECT_EQ(testing_support::readFile(configurationFolder.path() / "preferences.json"), before);
  EXPECT_EQ(preferences.stringForKey("password"), "s3cret");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(LoginViewControllerTest, Screenshots) {
  auto dialog = showDialog();
  const ui::Rect screen = ui::Window::screenBounds();
  const auto phoneMode = screenshot("login_phone_mode");
  ASSERT_EQ(phoneMode.width(), screen.width);
  ASSERT_EQ(phoneMode.height(), screen.height);
  const auto bar = screens_test::meanColour(phoneMode, {0, 0, 568, 44});
  // The sum of three channels below 240 means an average under 80, which leaves room for the light
  // texts on the bar.
  EXPECT_LT(bar.red + bar.green + bar.blue, 3 * 80) << "a black bar";
  // Converted to window coordinates, which match the screenshot's pixels because both have the
  // screen's size. The hidden field still has its frame, so the same rectangle serves both modes.
  const ui::Rect passwordField = dialog->vPasswordField->convertRect(dialog->vPasswordField->bounds(), nullptr);
  const auto hidden = screens_test::meanColour(phoneMode, passwordField);
  EXPECT_LT(hidden.red, 250) << "no white field where the password is hidden";

  driver->selectSegment(*dialog->vSegments, 1);
  driver->type(*dialog->vLoginField, "a@b.fr");
  driver->type(*dialog->vPasswordField, "pw");
  // Closes the keyboard, which scrolls the form back to its origin. Otherwise the rectangle
  // measured earlier would no longer lie on the password field.
  driver->tapAt({540, 60});
  const auto loginMode = screenshot("login_login_mode");
  const auto shown = screens_test::meanColour(loginMode, passwordField);
  EXPECT_GT(shown.red, hidden.red) << "the white password field";

  // Set directly, since the driver's typing only adds text. The empty password makes OK raise the
  // alert.
  dialog->vPasswordField->setText("");
  ASSERT_TRUE(driver->tapOutlet("vOK"));
  ASSERT_NE(shownAlert(), nullptr);
  const auto withAlert = screenshot("login_invalid_alert");
  const auto corner = screens_test::meanColour(withAlert, {0, 280, 40, 40});
  const auto plainCorner = screens_test::meanColour(loginMode, {0, 280, 40, 40});
  // Compares the same corner with and without the alert. If it was 200 before, it must now be
  // below 160, so slight differences in drawing do not count as dimming.
  EXPECT_LT(corner.red, plainCorner.red - 40) << "the alert dims the dialog";
}

}  // namespace
