/*
 * Tests the screen fixture itself: that a test starts with fresh preferences and the product's
 * texts, that screenshots have the screen's size, and that rewriting references is refused in CI.
 * referenceMismatch() is checked on small images built in memory, without a window. An error alert
 * is followed from its translated texts to its closing tap.
 */
#include "DeviceInfo.h"
#include "ErrorAlert.h"
#include "Helpers.h"
#include "ScreenTest.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

class ScreenFixtureTest : public screens_test::ScreenTest {};

TEST_F(ScreenFixtureTest, EachTestHasFreshPreferencesAndTheProductsTexts) {
  EXPECT_EQ(&platform::preferences(), &preferences);
  EXPECT_EQ(preferences.stringForKey("login"), std::nullopt);
  preferences.setString("login", "a@b.fr");
  EXPECT_EQ(translate("CANCEL"), "Cancel");
  setTranslation("CANCEL", "Stop");
  EXPECT_EQ(translate("CANCEL"), "Stop");
  // With the key gone from the files, the lookup gives the key in brackets rather than an empty
  // text or the earlier one.
  setTranslation("CANCEL", std::nullopt);
  EXPECT_EQ(translate("CANCEL"), "[CANCEL] not found");
}

TEST_F(ScreenFixtureTest, ScreenshotsHaveTheScreensSize) {
  for (const auto idiom : {platform::DeviceIdiom::kPhone, platform::DeviceIdiom::kTablet}) {
    useIdiom(idiom);
    const ui::Rect screen = ui::Window::screenBounds();
    const auto image = screenshot(idiom == platform::DeviceIdiom::kPhone ? "fixture_phone" : "fixture_tablet");
    EXPECT_EQ(image.width(), screen.width);
    EXPECT_EQ(image.height(), screen.height);
  }
}

// Sets an environment variable while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name(name) {
    // Copied, because the pointer from getenv may not survive the setenv that follows.
    if (const char* current = std::getenv(name)) previous = current;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (previous) {
      setenv(name, previous->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  // The pointer is kept, not the characters, so the name must outlive the object; a literal does.
  const char* name;
  std::optional<std::string> previous;
};

// The refusal has to come before the copy, so the reference's bytes are read before the call and
// compared after it. Both variables are put back when the test ends, also after a failed
// assertion.
TEST_F(ScreenFixtureTest, RewritingTheReferencesIsRefusedInCi) {
  const std::string reference = testing_support::readFile(referenceImage("fixture_phone"));
  ScopedVariable update("VISIO_UPDATE_SCREEN_REFERENCES", "1");
  ScopedVariable ci("CI", "true");
  // A window that is not the reference's screen: a rewrite would change the file.
  window->setBackgroundColor(ui::Color{1, 0, 0, 1});
  testing::TestPartResultArray failures;
  {
    // Collects the failure that is expected here instead of letting it fail the test. The end of
    // the block ends the collecting, so the checks after it report normally.
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    screenshot("fixture_phone");
  }
  // One failure means that drawing worked and that the refusal returned before the comparison,
  // which would have added its own.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("refused where CI is set"), std::string::npos)
      << failures.GetTestPartResult(0).message();
  EXPECT_EQ(testing_support::readFile(referenceImage("fixture_phone")), reference);
}

TEST(ScreenReferenceTest, AShotMatchesItsReferenceWithinTheToleranceOfEachPixel) {
  const auto image = [](int width, int height, uint8_t shade, int changedPixel = -1, int change = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width * height * 3), shade);
    // One channel is changed, the green one: pixel 6 has it at byte 19, and in rows of 4 pixels
    // that pixel lies at 2, 1.
    if (changedPixel >= 0) bytes[static_cast<size_t>(changedPixel * 3 + 1)] = static_cast<uint8_t>(shade + change);
    return *platform::RgbImage::adopt(std::move(bytes), width, height, static_cast<size_t>(width) * 3);
  };
  const int tolerance = screens_test::kReferenceTolerance;
  const platform::RgbImage reference = image(4, 3, 100);
  struct Case {
    const char* what;
    platform::RgbImage shot;
    std::optional<std::string> mismatch;
  };
  // The last case has 36 bytes of the same shade as the reference, so just the size check can tell
  // them apart.
  const std::vector<Case> cases = {
      {"the same", image(4, 3, 100), std::nullopt},
      {"every pixel at the tolerance", image(4, 3, static_cast<uint8_t>(100 + tolerance)), std::nullopt},
      {"one channel of one pixel beyond it", image(4, 3, 100, 6, tolerance + 1),
       "1 pixels differ from the reference by more than 8 (the first at 2, 1)"},
      {"every pixel beyond it", image(4, 3, static_cast<uint8_t>(100 - tolerance - 1)),
       "12 pixels differ from the reference by more than 8 (the first at 0, 0)"},
      {"another size", image(3, 4, 100), "the shot is 3 x 4, its reference 4 x 3"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(screens_test::referenceMismatch(each.shot, reference), each.mismatch);
  }
}

TEST_F(ScreenFixtureTest, AnErrorAlertCarriesTheTranslatedTitleMessageAndButton) {
  setTranslation("LOGIN_INVALID", "Check what you typed.");
  showErrorAlert("LOGIN_INVALID");
  ui::AlertView* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->titleText(), "Error");
  EXPECT_EQ(alert->messageText(), "Check what you typed.");
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  // The tap closes the alert, so its pointer is not used after this.
  EXPECT_TRUE(driver->tapAlertAction("OK"));
  EXPECT_EQ(shownAlert(), nullptr);
}

}  // namespace
