#include "DeviceInfo.h"
#include "ErrorAlert.h"
#include "Helpers.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

namespace {

class ScreenFixtureTest : public screens_test::ScreenTest {};

TEST_F(ScreenFixtureTest, EachTestHasFreshPreferencesAndTheProductsTexts) {
  EXPECT_EQ(&platform::preferences(), &preferences);
  EXPECT_EQ(preferences.stringForKey("login"), std::nullopt);
  preferences.setString("login", "a@b.fr");
  EXPECT_EQ(translate("CANCEL"), "Cancel");
  setTranslation("CANCEL", "Stop");
  EXPECT_EQ(translate("CANCEL"), "Stop");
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

TEST_F(ScreenFixtureTest, AnErrorAlertCarriesTheTranslatedTitleMessageAndButton) {
  setTranslation("LOGIN_INVALID", "Check what you typed.");
  showErrorAlert("LOGIN_INVALID");
  ui::AlertView* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->titleText(), "Error");
  EXPECT_EQ(alert->messageText(), "Check what you typed.");
  EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_TRUE(driver->tapAlertAction("OK"));
  EXPECT_EQ(shownAlert(), nullptr);
}

}  // namespace
