/*
 * Drives the about screen and the debug screen behind it through taps, and checks their texts,
 * layout, log display and rendered colours. The fixture presents a screen with a recording
 * delegate and moves time on after product taps so that a presentation can take place. Log files
 * are written before the debug screen is presented, because its text is compared right after that.
 * The tap count and the web client outlive a single screen, so the tests reset them around their
 * use.
 */
#include "AboutViewController.h"
#include "BuildConstants.h"
#include "DebugViewController.h"
#include "Helpers.h"
#include "Paths.h"
#include "ScreenTest.h"
#include "TelephonySdk.h"
#include "WebClient.h"

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the screens that reported they were finished, in order, so a test can check both the
// sender and the number of reports.
class RecordingAboutDelegate : public AboutViewControllerDelegate {
 public:
  void aboutViewControllerDidFinish(AboutViewController& screen) override { finished.push_back(&screen); }
  std::vector<AboutViewController*> finished;
};

class AboutViewControllerTest : public screens_test::ScreenTest {
 protected:
  // The count is static and would carry over from one test to the next; resetting it on both sides
  // makes the fifth tap the same in any test order.
  AboutViewControllerTest() { AboutViewController::resetTapCount(); }
  ~AboutViewControllerTest() override { AboutViewController::resetTapCount(); }

  std::shared_ptr<AboutViewController> openAbout() {
    auto about = std::make_shared<AboutViewController>();
    about->delegate = delegate;
    present(about);
    return about;
  }

  // Null when nothing is presented or when it is another kind of screen. The pointer owns nothing,
  // so fetch it again after a dismissal.
  DebugViewController* shownDebug(const AboutViewController& about) const {
    return dynamic_cast<DebugViewController*>(about.presentedViewController());
  }

  void tapProduct(const AboutViewController& about) {
    driver->tap(*about.vProduct);
    advance(1s);
  }

  void writeLog(const std::string& name, const std::string& text) {
    fs::create_directories(getLogsFolder());
    testing_support::writeFile(fs::path(getLogsFolder()) / name, text);
  }

  std::shared_ptr<RecordingAboutDelegate> delegate = std::make_shared<RecordingAboutDelegate>();
};

TEST_F(AboutViewControllerTest, TheFifthTapOfTheProcessOpensTheDebugScreenAndEveryLaterOneToo) {
  auto about = openAbout();
  // Four taps must leave the screen as it is; the fifth, below, is the one that opens.
  for (int tap = 1; tap <= 4; ++tap) {
    tapProduct(*about);
    ASSERT_EQ(shownDebug(*about), nullptr) << tap;
  }
  tapProduct(*about);
  DebugViewController* debug = shownDebug(*about);
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->modalTransitionStyle(), ui::ModalTransitionStyle::kCrossDissolve);
  EXPECT_EQ(debug->delegate.lock().get(), about.get());

  ASSERT_TRUE(debug->back->tap());
  advance(1s);
  EXPECT_EQ(shownDebug(*about), nullptr);
  EXPECT_EQ(about->presentingViewController(), root.get());
  // The sixth tap opens the debug screen again at once, without four more taps before it.
  tapProduct(*about);
  ASSERT_NE(shownDebug(*about), nullptr);
  shownDebug(*about)->back->tap();
  advance(1s);

  // The count belongs to the process, not to the screen.
  ASSERT_TRUE(about->vBack->tap());
  ASSERT_EQ(delegate->finished, std::vector<AboutViewController*>{about.get()});
  // The back button has only reported to the delegate by now; the test plays the owner and takes
  // the screen down, so that another can be presented.
  about->dismiss(false);
  auto another = openAbout();
  tapProduct(*another);
  EXPECT_NE(shownDebug(*another), nullptr);
  // Seven taps were made, yet the count is 4: it stops there, and a tap that finds it at 4 opens
  // the debug screen.
  EXPECT_EQ(AboutViewController::tapCount(), 4);
}

TEST_F(AboutViewControllerTest, LabelsShowTheBuildAndTheirTranslatedFormats) {
  // Only the %s is to be replaced by the version; %d and %@ are there to show that other
  // conversions survive.
  setTranslation("ABOUT_VERSION", "%d v%s %@");
  auto about = openAbout();
  const struct {
    const char* name;
    std::string shown;
    std::string expected;
  } cases[] = {
      {"product", about->vProduct->text(), build::kDisplayName},
      {"copyright", about->vCopyright->text(), std::string("Copyright ") + build::kCopyrightYears + " " + build::kMakerName},
      // Conversions the build does not fill show as written.
      {"version", about->vVersion->text(), std::string("%d v") + build::kVersion + " %@"},
      {"identifier", about->vIdentifier->text(), "Identifier " + platform::bundleIdentifier()},
      {"build", about->vBuild->text(), std::string("Built on ") + build::kBuildDate + " (" + build::kBuildLabel + ")"},
      {"telephony", about->vTwilioVersion->text(), "Telephony SDK " + platform::TelephonyDevice::version()},
      {"web site", about->vWebsite->text(), build::kMakerWebSite},
      {"description", about->vDescription->text(), translate("ABOUT_DESCRIPTION")},
      {"licences title", about->vLicensesTitle->text(), translate("ABOUT_LICENSES_LABEL")},
      {"licences", about->vLicenses->text(), translate("ABOUT_LICENSES")},
      {"title", about->vTitle->title(), std::string("About ") + build::kDisplayName},
      {"back", about->vBack->title(), "Back"},
  };
  for (const auto& [name, shown, expected] : cases) {
    EXPECT_EQ(shown, expected) << name;
    // Equality alone would also pass if both sides were empty, for instance with a text missing
    // from the translations.
    EXPECT_FALSE(shown.empty()) << name;
  }
}

TEST_F(AboutViewControllerTest, TheScrollContentCoversTheSubviewsOnceTheLicencesFit) {
  std::string licences;
  // The string gets a backslash followed by an n, not a line break.
  for (int line = 0; line < 60; ++line) licences += "A component under its own licence.\\n";
  setTranslation("ABOUT_LICENSES", licences);
  auto about = openAbout();
  const ui::Rect& fitted = about->vLicenses->frame();
  EXPECT_GT(fitted.height, 60);
  double right = 0;
  double bottom = 0;
  // Takes the furthest right and bottom edges of the subviews, which the content size must match
  // exactly.
  for (const auto& subview : about->vScrollView->subviews()) {
    right = std::max(right, subview->frame().x + subview->frame().width);
    bottom = std::max(bottom, subview->frame().y + subview->frame().height);
  }
  EXPECT_EQ(about->vScrollView->contentSize(), (ui::Size{right, bottom}));
  // The licences reach lowest, so the content height follows their fitted height.
  EXPECT_EQ(bottom, fitted.y + fitted.height);
}

TEST_F(AboutViewControllerTest, TheDebugScreenShowsTheNewestLogOrNothing) {
  // Presented before this test writes a log, so its text must be empty; it is dismissed to make
  // room for the second screen.
  auto empty = std::make_shared<DebugViewController>();
  present(empty);
  EXPECT_EQ(empty->textView->text(), "");
  EXPECT_EQ(empty->titleBar->title(), "Debug");
  EXPECT_EQ(empty->back->title(), "Back");
  empty->dismiss(false);

  writeLog("sanavista_2019-08-05_10.00.00.log", "older");
  // This log is the later one both by name and by time of writing.
  writeLog("sanavista_2019-08-05_11.00.00.log", "newest\nlines");
  auto debug = std::make_shared<DebugViewController>();
  present(debug);
  EXPECT_EQ(debug->textView->text(), "newest\nlines");
}

// The only test that reaches the process's web-service client, whose folders are those of its first use.
TEST_F(AboutViewControllerTest, TheDebugButtonsReachTheWebClientWithoutAsking) {
  writeLog("sanavista_2019-08-05_10.00.00.log", "the log");
  auto debug = std::make_shared<DebugViewController>();
  present(debug);
  WebClient& client = WebClient::getInstance();
  // The client is shared by the whole process, so its batch is reset here and again at the end.
  client.resetBatch();

  driver->tap(*debug->sendLogsButton);
  settle();
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_EQ(debug->presentedViewController(), nullptr);
  // Stops the test before the empty optional would be dereferenced below.
  ASSERT_TRUE(client.currentBatchDirectory());
  // A copy, so the path can still be checked after the batch is deleted.
  const fs::path batch = *client.currentBatchDirectory();
  EXPECT_TRUE(fs::exists(batch / "sanavista_2019-08-05_10.00.00.log"));

  driver->tap(*debug->deleteBatchesButton);
  settle();
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_FALSE(fs::exists(batch));
  // The parent folder may be gone or left empty; both mean that no batch remains.
  EXPECT_TRUE(!fs::exists(batch.parent_path()) || fs::is_empty(batch.parent_path()));
  // The text is not refreshed.
  EXPECT_EQ(debug->textView->text(), "the log");
  client.resetBatch();
}

TEST_F(AboutViewControllerTest, Screenshots) {
  writeLog("sanavista_2019-08-05_10.00.00.log", "10:00:00 Application started\n10:00:01 Connected");
  auto about = openAbout();
  const platform::RgbImage aboutImage = screenshot("about");
  const ui::Rect screen = ui::Window::screenBounds();
  EXPECT_EQ(aboutImage.width(), static_cast<int>(screen.width));
  EXPECT_EQ(aboutImage.height(), static_cast<int>(screen.height));
  // The product's name darkens the start of its line against the empty end.
  const ui::Rect line = about->vProduct->convertRect(about->vProduct->bounds(), window.get());
  // Both samples are 120 wide and end 2 inside the label's edges: one starts at x + 2, the other
  // at x + width - 122.
  const auto named = screens_test::meanColour(aboutImage, {line.x + 2, line.y + 4, 120, line.height - 8});
  const auto blank = screens_test::meanColour(aboutImage, {line.x + line.width - 122, line.y + 4, 120, line.height - 8});
  // The margin of 60 is spread over three channels, so the name must darken its sample by more
  // than 20 a channel on average.
  EXPECT_LT(named.red + named.green + named.blue, blank.red + blank.green + blank.blue - 60);

  for (int tap = 0; tap < 5; ++tap) tapProduct(*about);
  DebugViewController* debug = shownDebug(*about);
  ASSERT_NE(debug, nullptr);
  const platform::RgbImage debugImage = screenshot("debug");
  const auto log = screens_test::meanColour(debugImage, debug->textView->convertRect(debug->textView->bounds(), window.get()));
  const auto sendLogs =
      screens_test::meanColour(debugImage, debug->sendLogsButton->convertRect(debug->sendLogsButton->bounds(), window.get()));
  // A white log area and a teal button.
  EXPECT_GT(log.red, 200);
  EXPECT_LT(sendLogs.red, 100);
  EXPECT_GT(sendLogs.green, 80);
}

}  // namespace
