/*
 * Opens the e-mail dialog with a recording delegate, types addresses, taps OK or Cancel, and
 * checks what the delegate heard and when. An accepted address or a cancel reaches the delegate
 * first and closes the dialog afterwards. A refused address raises an alert, reaches no delegate
 * and leaves the dialog open.
 */
#include "EmailViewController.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RecordingEmailDelegate : public EmailViewControllerDelegate {
 public:
  void onEmailOk(EmailViewController& dialog, const std::string& email) override {
    calls.push_back("ok " + email);
    // Has to be read inside the callback, since the order of hearing and closing can no longer be
    // seen once the tap has returned.
    closingWhenHeard.push_back(dialog.isBeingDismissed());
  }
  void onEmailCancel(EmailViewController& dialog) override {
    calls.push_back("cancel");
    closingWhenHeard.push_back(dialog.isBeingDismissed());
  }

  std::vector<std::string> calls;
  std::vector<bool> closingWhenHeard;
};

class EmailViewControllerTest : public screens_test::ScreenTest {
 protected:
  std::shared_ptr<EmailViewController> showDialog() {
    auto dialog = std::make_shared<EmailViewController>();
    dialog->delegate = listener;
    present(dialog);
    return dialog;
  }

  // Held by the fixture, so the delegate outlives each dialog of a test.
  std::shared_ptr<RecordingEmailDelegate> listener = std::make_shared<RecordingEmailDelegate>();
};

TEST_F(EmailViewControllerTest, OpensOnTheRememberedAddressWithTheKeyboardUp) {
  // Stored before the dialog is shown, which fills its field from it on opening.
  preferences.setString("email", "dr@clinic.fr");
  auto dialog = showDialog();
  EXPECT_EQ(dialog->vTextField->text(), "dr@clinic.fr");
  EXPECT_EQ(dialog->vTextField->placeholder(), "name@example.com");
  EXPECT_EQ(dialog->vLabel->text(), "Please enter your e-mail address.");
  EXPECT_EQ(dialog->vTitle->title(), "E-mail");
  EXPECT_TRUE(dialog->vTextField->isFirstResponder());
}

TEST_F(EmailViewControllerTest, TheDelegateHearsBeforeTheDialogCloses) {
  const struct {
    std::string address;
    bool accepted;
  } cases[] = {{"a@b.fr", true}, {"First.Last-1@Clinic.example.org", true}, {"ab", false}, {"a@b", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.address);
    // One listener serves all cases, so both records are emptied each time.
    listener->calls.clear();
    listener->closingWhenHeard.clear();
    auto dialog = showDialog();
    driver->type(*dialog->vTextField, test.address);
    ASSERT_TRUE(driver->tapOutlet("vOK"));
    if (test.accepted) {
      // Comparing the whole list also proves that there was exactly one call.
      EXPECT_EQ(listener->calls, std::vector<std::string>{"ok " + test.address});
      EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{false});
    } else {
      EXPECT_TRUE(listener->calls.empty());
      ASSERT_NE(shownAlert(), nullptr);
      EXPECT_EQ(shownAlert()->messageText(), "Please enter a valid e-mail address.");
      ASSERT_TRUE(driver->tapAlertAction("OK"));
      // The refused dialog is still open, so the test closes it and the check after both branches
      // can expect the root controller.
      root->dismiss(false);
    }
    EXPECT_EQ(window->topViewController(), root.get());
  }

  auto dialog = showDialog();
  ASSERT_TRUE(driver->tapOutlet("vCancel"));
  // No clearing is needed before this: the last case was refused and left both records empty.
  EXPECT_EQ(listener->calls, std::vector<std::string>{"cancel"});
  EXPECT_EQ(listener->closingWhenHeard, std::vector<bool>{false});
  EXPECT_EQ(window->topViewController(), root.get());
}

}  // namespace
