/*
 * Presents the settings screen with different sets of cameras and checks its camera choice, from
 * the enabled state of the control to the stored preference. Leaving the screen, by the back
 * button or by done(), must store the shown segment first and then call the delegate, which reads
 * the preference at that moment to prove the order.
 */
#include "CameraControl.h"
#include "ScreenTest.h"
#include "SettingsViewController.h"

namespace {

using platform::CameraControl;
using platform::CameraSpec;
using platform::CaptureDevicePosition;

class RecordingSettingsDelegate : public SettingsViewControllerDelegate {
 public:
  explicit RecordingSettingsDelegate(platform::Preferences& preferences) : preferences(preferences) {}
  void settingsViewControllerDidFinish(SettingsViewController& screen) override {
    finished.push_back(&screen);
    // Read during the call: a value stored later would be missing here.
    storedWhenTold = preferences.stringForKey("camera");
  }
  platform::Preferences& preferences;
  std::vector<SettingsViewController*> finished;
  std::optional<std::string> storedWhenTold;
};

class SettingsViewControllerTest : public screens_test::ScreenTest {
 protected:
  // The cameras are set through static calls and would outlive the test, so they are reset for the
  // next one.
  ~SettingsViewControllerTest() override { CameraControl::reset(); }

  std::shared_ptr<SettingsViewController> openSettings() {
    auto settings = std::make_shared<SettingsViewController>();
    settings->delegate = delegate;
    present(settings);
    return settings;
  }

  // The base fixture is built first, so its preferences exist when this initialiser takes a
  // reference to them.
  std::shared_ptr<RecordingSettingsDelegate> delegate = std::make_shared<RecordingSettingsDelegate>(preferences);
};

TEST_F(SettingsViewControllerTest, TheControlIsEnabledOnlyWithBothCameras) {
  const struct {
    const char* name;
    std::vector<CameraSpec> cameras;
    bool enabled;
  } cases[] = {
      {"both", {{CaptureDevicePosition::Back}, {CaptureDevicePosition::Front}}, true},
      {"back only", {{CaptureDevicePosition::Back}}, false},
      {"front only", {{CaptureDevicePosition::Front}}, false},
      {"none", {}, false},
  };
  for (const auto& [name, cameras, enabled] : cases) {
    SCOPED_TRACE(name);
    CameraControl::setCameras(cameras);
    auto settings = openSettings();
    EXPECT_EQ(settings->vCameraControl->isEnabled(), enabled);
    EXPECT_EQ(settings->vCameraLabel->text(), "Camera");
    EXPECT_EQ(settings->vTitle->title(), "Settings");
    EXPECT_EQ(settings->vBack->title(), "Back");
    EXPECT_EQ(settings->vCameraControl->titleForSegment(0), "Front");
    EXPECT_EQ(settings->vCameraControl->titleForSegment(1), "Back");
    settings->dismiss(false);
  }
}

TEST_F(SettingsViewControllerTest, DoneStoresTheShownSegmentThenTellsTheDelegate) {
  // A stored choice does not select the segment: the layout's does.
  preferences.setString("camera", "back");
  CameraControl::setCameras({{CaptureDevicePosition::Back}});
  auto settings = openSettings();
  // Segment 0 is Front, although back is stored and the back camera is the sole one; tapping the
  // button then overwrites the stored back with front.
  EXPECT_EQ(settings->vCameraControl->selectedSegmentIndex(), 0);
  ASSERT_TRUE(settings->vBack->tap());
  EXPECT_EQ(delegate->storedWhenTold, "front");
  EXPECT_EQ(delegate->finished, std::vector<SettingsViewController*>{settings.get()});
  // Synchronised: a fresh reader of the same file sees it.
  platform::Preferences reread(configurationFolder.path() / "preferences.json", configurationFolder.path() / "secrets");
  EXPECT_EQ(reread.stringForKey("camera"), "front");

  // Finishing the same screen a second time shows that the segment is read at that moment: segment
  // 1 now gives back.
  settings->vCameraControl->setSelectedSegmentIndex(1);
  settings->done();
  EXPECT_EQ(delegate->storedWhenTold, "back");
}

TEST_F(SettingsViewControllerTest, Screenshot) {
  auto settings = openSettings();
  const platform::RgbImage image = screenshot("settings");
  const ui::Rect screen = ui::Window::screenBounds();
  EXPECT_EQ(image.width(), static_cast<int>(screen.width));
  EXPECT_EQ(image.height(), static_cast<int>(screen.height));
  // The control's bounds are in its own coordinates; they are converted to the window's, which
  // match the shot's pixels since the sizes above agree.
  const auto control = screens_test::meanColour(
      image, settings->vCameraControl->convertRect(settings->vCameraControl->bounds(), window.get()));
  // A square in the bottom left corner serves as the background; a different sum of channels shows
  // that the control was drawn.
  const auto background = screens_test::meanColour(image, {0, screen.height - 40, 40, 40});
  EXPECT_NE(static_cast<int>(control.red + control.green + control.blue),
            static_cast<int>(background.red + background.green + background.blue));
}

}  // namespace
