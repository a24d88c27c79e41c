/*
 * Checks the life of the progress dialog: show puts one container in the window, setProgress moves
 * the bar and restarts a two-second time-out, and close or destruction cancels it. Time moves
 * through advance, which lets the tests stop just before and right at the deadline. They count the
 * containers in the window and look for the time-out's log line, which tells a dialog that timed
 * out from one that was closed.
 */
#include "LogCapture.h"
#include "ProgressAlertView.h"
#include "ScreenTest.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// Has to match the logged text exactly: with another text the checks that it is absent would pass
// for nothing. The test that counts one such line guards against that.
const char* const kTimeoutLine = "Progress timeout, closing it";

class ProgressAlertViewTest : public screens_test::ScreenTest {
 protected:
  // Looks at the window's own subviews rather than asking the dialog, so a container left behind
  // after a close is noticed.
  size_t dialogsOnScreen() const {
    return static_cast<size_t>(std::count_if(window->subviews().begin(), window->subviews().end(), [](const auto& view) {
      return dynamic_cast<ui::DialogContainer*>(view.get()) != nullptr;
    }));
  }

  ProgressAlertView progress;
};

TEST_F(ProgressAlertViewTest, ShowLaysOutTheMessageAndTheScaledBarInAPanelWithoutButtons) {
  progress.show();
  // Set after show, because show empties the message and puts the bar back to 0.
  progress.setMessage("Sending the photo");
  ASSERT_TRUE(progress.isShown());
  ASSERT_EQ(dialogsOnScreen(), 1u);
  ui::DialogContainer& container = *progress.container();
  EXPECT_TRUE(container.buttonTitles().empty());
  ASSERT_NE(container.content(), nullptr);
  EXPECT_EQ(container.content()->frame(), (ui::Rect{0, 0, 250, 75}));
  EXPECT_EQ(progress.label()->frame(), (ui::Rect{10, 10, 230, 25}));
  EXPECT_EQ(progress.label()->text(), "Sending the photo");
  // The label ends at 10 + 25 = 35 and a gap of 10 puts the bar at 45; both are 250 - 2 x 10 = 230
  // wide.
  EXPECT_EQ(progress.bar()->frame(), (ui::Rect{10, 45, 230, 5}));
  EXPECT_EQ(progress.bar()->scale(), (ui::Size{1, 5}));
  EXPECT_EQ(progress.bar()->progress(), 0);
}

TEST_F(ProgressAlertViewTest, ProgressBeforeShowDoesNothingAndArmsNothing) {
  testing_support::LogCapture log;
  progress.setProgress(0.5f);
  EXPECT_FALSE(progress.isShown());
  EXPECT_EQ(dialogsOnScreen(), 0u);
  // Nor does it reopen a dialog that was closed.
  progress.show();
  progress.close();
  progress.setProgress(0.5f);
  EXPECT_FALSE(progress.isShown());
  EXPECT_EQ(dialogsOnScreen(), 0u);
  // No time-out was armed: a dialog shown now stays.
  progress.show();
  // Longer than the two seconds of a time-out, so one armed by either earlier report would have
  // closed this dialog.
  advance(3s);
  EXPECT_TRUE(progress.isShown());
  EXPECT_FALSE(log.contains(kTimeoutLine));
}

TEST_F(ProgressAlertViewTest, ReportsEverySecondKeepItOpenAndItClosesTwoSecondsAfterTheLast) {
  testing_support::LogCapture log;
  progress.show();
  // Reports come at 0 to 4 seconds. If they did not move the deadline, the dialog would close at 2
  // seconds and the assertion would fail in the second round.
  for (int report = 1; report <= 5; ++report) {
    progress.setProgress(report * 0.2f);
    advance(1s);
    ASSERT_TRUE(progress.isShown()) << report;
  }
  EXPECT_FLOAT_EQ(progress.bar()->progress(), 1.0f);
  // The loop has already let one second pass since the last report: this makes 1.999 seconds, and
  // the next millisecond reaches the two.
  advance(999ms);
  EXPECT_TRUE(progress.isShown());
  EXPECT_EQ(dialogsOnScreen(), 1u);
  advance(1ms);
  EXPECT_FALSE(progress.isShown());
  EXPECT_EQ(dialogsOnScreen(), 0u);
  EXPECT_EQ(log.count(kTimeoutLine), 1u);
}

TEST_F(ProgressAlertViewTest, CloseCancelsTheTimeOutWhetherShownOrNot) {
  testing_support::LogCapture log;
  progress.show();
  progress.setProgress(0.3f);
  progress.close();
  EXPECT_FALSE(progress.isShown());
  EXPECT_EQ(dialogsOnScreen(), 0u);
  // A close while hidden still cancels: a dialog shown again stays past the old deadline.
  progress.show();
  progress.setProgress(0.3f);
  // The first close finds the dialog shown, the second finds it hidden.
  progress.close();
  progress.close();
  progress.show();
  advance(3s);
  EXPECT_TRUE(progress.isShown());
  EXPECT_FALSE(log.contains(kTimeoutLine));
}

TEST_F(ProgressAlertViewTest, ASecondShowKeepsTheOneDialogAndResetsIt) {
  progress.show();
  progress.setMessage("first");
  progress.setProgress(0.7f);
  // Kept to tell by its address that the second show reuses the container instead of making
  // another.
  ui::DialogContainer* first = progress.container();
  progress.show();
  EXPECT_EQ(progress.container(), first);
  EXPECT_EQ(dialogsOnScreen(), 1u);
  EXPECT_EQ(progress.label()->text(), "");
  EXPECT_EQ(progress.bar()->progress(), 0);
  progress.close();
  EXPECT_EQ(dialogsOnScreen(), 0u);
  // After a close, show makes a fresh dialog.
  progress.show();
  // Not compared with the first address, since a new container may be given the memory of the old
  // one.
  EXPECT_NE(progress.container(), nullptr);
  EXPECT_EQ(dialogsOnScreen(), 1u);
  EXPECT_EQ(progress.label()->text(), "");
}

TEST_F(ProgressAlertViewTest, TheButtonCallbackOnlyLogs) {
  testing_support::LogCapture log;
  progress.show();
  progress.container()->setTag(7);
  // Called directly, as the panel has no buttons to tap. The different numbers, tag 7 and position
  // 2, show that the log line does not swap them.
  progress.customIOS7dialogButtonTouchUpInside(*progress.container(), 2);
  EXPECT_TRUE(log.contains("Delegate: Button at position 2 is clicked on alertView 7."));
  EXPECT_TRUE(progress.isShown());
  EXPECT_EQ(dialogsOnScreen(), 1u);
}

TEST_F(ProgressAlertViewTest, ADestroyedDialogLeavesNothingOnScreenNorPending) {
  testing_support::LogCapture log;
  {
    // Goes out of scope with its time-out armed and without a close, so the destructor has to
    // remove the container and cancel the time-out.
    ProgressAlertView owned;
    owned.show();
    owned.setProgress(0.5f);
  }
  EXPECT_EQ(dialogsOnScreen(), 0u);
  // Passes the old deadline, when a time-out still pending would act for a dialog that no longer
  // exists.
  advance(3s);
  EXPECT_FALSE(log.contains(kTimeoutLine));
}

TEST_F(ProgressAlertViewTest, ScreenshotAtFortyPercent) {
  progress.show();
  progress.setMessage("Sending the photo");
  progress.setProgress(0.4f);
  settle();
  const platform::RgbImage image = screenshot("progress_dialog");
  const ui::Rect screen = ui::Window::screenBounds();
  EXPECT_EQ(image.width(), static_cast<int>(screen.width));
  EXPECT_EQ(image.height(), static_cast<int>(screen.height));
  // The bar's filled part differs from its empty part.
  const ui::Rect bar = progress.bar()->convertRect(progress.bar()->bounds(), window.get());
  // At 0.4 the filled part is 92 of the 230 points. This patch covers 10 to 70, and the empty one
  // 160 to 220, both well away from the boundary.
  const auto filled = screens_test::meanColour(image, {bar.x + 10, bar.y, 60, bar.height});
  const auto empty = screens_test::meanColour(image, {bar.x + bar.width - 70, bar.y, 60, bar.height});
  // Adds up the differences of the three channels, so the test needs a visible contrast but no
  // particular colours.
  EXPECT_GT(std::abs(filled.red - empty.red) + std::abs(filled.green - empty.green) + std::abs(filled.blue - empty.blue),
            30);
}

}  // namespace
