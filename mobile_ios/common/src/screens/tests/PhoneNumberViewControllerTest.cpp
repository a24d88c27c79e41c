/*
 * Checks the phone number dialog through its controls: what it shows on opening, which numbers OK
 * hands to the delegate, and what a cancel does when the delegate allows or refuses it. Tests
 * present a dialog through showDialog, tap or type on its outlets, then read the listener's record
 * and the window's top controller. One listener serves all the dialogs of a test, so a test that
 * shows several must clear the record between them.
 */
#include "PhoneNumberViewController.h"
#include "RefuseViewController.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Notes with each call whether the dialog was already being dismissed, which tells whether closing
// or telling the delegate came first. The two vectors grow together: entry n of one belongs to
// entry n of the other.
class RecordingPhoneNumberDelegate : public PhoneNumberViewControllerDelegate {
 public:
  void onPhoneNumberOk(PhoneNumberViewController& dialog, const std::string& phoneNumber) override {
    calls.push_back("ok " + phoneNumber);
    closingWhenHeard.push_back(dialog.isBeingDismissed());
  }
  bool onPhoneNumberCancel(PhoneNumberViewController& dialog) override {
    calls.push_back("cancel");
    closingWhenHeard.push_back(dialog.isBeingDismissed());
    return mayClose;
  }

  // The answer to a cancel; a test sets it to false before tapping to have the cancel refused.
  bool mayClose = true;
  std::vector<std::string> calls;
  std::vector<bool> closingWhenHeard;
};

class PhoneNumberViewControllerTest : public screens_test::ScreenTest {
 protected:
  // The delegate and the error are set before the dialog is presented, because an error's alert is
  // expected as soon as it is on screen.
  std::shared_ptr<PhoneNumberViewController> showDialog(const std::string& error = "") {
    auto dialog = std::make_shared<PhoneNumberViewController>();
    dialog->delegate = listener;
    dialog->error = error;
    present(dialog);
    return dialog;
  }

  std::shared_ptr<RecordingPhoneNumberDelegate> listener = std::make_shared<RecordingPhoneNumberDelegate>();
};

TEST_F(PhoneNumberViewControllerTest, OpensOnTheRememberedNumberWithTheKeyboardUp) {
  // Stored before the dialog is made, which fills its field from the preference on opening.
  preferences.setString("phoneNumber", "0612345678");
  auto dialog = showDialog();
  EXPECT_EQ(dialog->vTextField->text(), "0612345678");
  EXPECT_EQ(dialog->vTextField->placeholder(), "+44 7700 900123");
  EXPECT_EQ(dialog->vLabel->text(), "Please enter the phone number on which you can be reached.");
  EXPECT_EQ(dialog->vTitle->title(), "Phone number");
  EXPECT_EQ(dialog->vOK->title(), "OK");
  EXPECT_EQ(dialog->vCancel->title(), "Cancel");
  EXPECT_TRUE(dialog->vLogo->isHidden());
  EXPECT_TRUE(dialog->vTextField->isFirstResponder());
  EXPECT_TRUE(window->isKeyboardShown());
  EXPECT_EQ(shownAlert(), nullptr);

  // The newline stands for the return key: it closes the keyboard but submits nothing, hence the
  // empty record below.
  driver->type(*dialog->vTextField, "\n");
  EXPECT_FALSE(window->isKeyboardShown()) << "return closes the keyboard";
  EXPECT_TRUE(listener->calls.empty());
}

TEST_F(PhoneNumberViewControllerTest, AFailedEarlierLoginShowsTheFixedErrorOverTheOpenKeyboard) {
  auto dialog = showDialog("refused");
  EXPECT_TRUE(dialog->vTextField->isFirstResponder());
  ASSERT_NE(shownAlert(), nullptr);
  // The alert's text is fixed: the "refused" passed in only makes it appear and is not shown
  // itself.
  EXPECT_EQ(shownAlert()->messageText(), "This phone number was refused. Try again.");
}

TEST_F(PhoneNumberViewControllerTest, OkHandsOnAValidNumberAfterTheDialogBeganToClose) {
  // Five digits with leading zeros pass; two digits, with or without a plus, and an empty field do
  // not. The lengths in between are not pinned here.
  const struct {
    std::string number;
    bool accepted;
  } cases[] = {{"0612345678", true}, {"+33612345678", true}, {"00123", true},
               {"12", false},        {"+12", false},         {"", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.number);
    // Without this, the second round would still hold "ok 0612345678" and the comparison with a
    // single call would fail.
    listener->calls.clear();
    listener->closingWhenHeard.clear();
    auto dialog = showDialog();
    driver->type(*dialog->vTextField, test.number);
    ASSERT_TRUE(driver->tapOutlet("vOK"));
    if (test.accepted) {
      EXPECT_EQ(listener->calls, std::vector<std::string>{"ok " + test.number});
      // True means that the dismissal had begun before the delegate was told; settle then lets it
      // finish, so that the root is on top again.
      EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{true});
      settle();
      EXPECT_EQ(window->topViewController(), root.get());
    } else {
      EXPECT_TRUE(listener->calls.empty());
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(shownAlert()->messageText(), "Please enter a valid phone number.");
      EXPECT_EQ(window->topViewController(), dialog.get());
      EXPECT_EQ(dialog->vTextField->text(), test.number);
      ASSERT_TRUE(driver->tapAlertAction("OK"));
      // A refused number leaves the dialog open, so the test closes it itself, without animation,
      // and the next round starts from the bare root.
      root->dismiss(false);
    }
  }
}

TEST_F(PhoneNumberViewControllerTest, ARefusedCancelShowsTheRefusalScreenOverTheDialog) {
  auto dialog = showDialog();
  listener->mayClose = false;
  ASSERT_TRUE(driver->tapOutlet("vCancel"));
  settle();
  EXPECT_EQ(listener->calls, std::vector<std::string>{"cancel"});
  // False here, unlike after OK: the delegate is asked first, and its answer decides whether the
  // dialog closes.
  EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{false});
  auto* refusal = dynamic_cast<RefuseViewController*>(window->topViewController());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
  EXPECT_EQ(refusal->presentingViewController(), dialog.get()) << "the dialog stays underneath";
  EXPECT_EQ(root->presentedViewController(), dialog.get());
}

TEST_F(PhoneNumberViewControllerTest, AnAllowedCancelClosesTheDialog) {
  auto dialog = showDialog();
  ASSERT_TRUE(driver->tapOutlet("vCancel"));
  EXPECT_EQ(listener->calls, std::vector<std::string>{"cancel"});
  EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{false});
  EXPECT_EQ(window->topViewController(), root.get());
}

}  // namespace
