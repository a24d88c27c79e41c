/*
 * Checks that a running recorder writes one PNG of the window for each change of what is on
 * screen, and no more. The fixture puts a root screen in a key window and drives the main loop on
 * a fake clock, so waiting takes no real time. The test presents, alerts and dismisses in turn,
 * advancing a second after each step, then compares the recorder's list with the expected names,
 * with the folder and with the window's size.
 */
#include "AlertView.h"
#include "FakeClock.h"
#include "MainLoopDriver.h"
#include "PngCodec.h"
#include "ScreenshotRecorder.h"
#include "TestSupport.h"
#include "ViewController.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace app_test {

// The expected file names spell out namespace and class, "::" as "__", so renaming or moving
// either screen breaks the test.
class FirstScreen : public ui::ViewController {};
class SecondScreen : public ui::ViewController {};

namespace {

using namespace std::chrono_literals;

class ScreenshotRecorderTest : public ::testing::Test {
 protected:
  ScreenshotRecorderTest() {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }

  void advance(std::chrono::milliseconds span) { testing_support::runFor(*loop, *clock, span); }

  std::vector<std::string> shotNames() const {
    std::vector<std::string> names;
    for (const auto& path : recorder.shots()) names.push_back(path.filename().string());
    return names;
  }

  // Members are destroyed in reverse order: the recorder goes first, while its folder, the loop
  // and the clock still exist.
  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  testing_support::TemporaryDirectory folder;
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Window::screenBounds());
  std::shared_ptr<FirstScreen> root = std::make_shared<FirstScreen>();
  ScreenshotRecorder recorder{folder.path() / "shots"};
};

TEST_F(ScreenshotRecorderTest, ShootsTheWindowOnceForEachChangeOfScreenAlertOrDialog) {
  advance(1s);
  ASSERT_EQ(shotNames(), std::vector<std::string>{"0001-app_test__FirstScreen.png"});

  ASSERT_TRUE(root->present(std::make_shared<SecondScreen>(), false));
  advance(1s);
  auto alert = std::make_shared<ui::AlertView>("Title", "Message", nullptr, "OK");
  alert->show();
  advance(1s);
  alert->dismissWithClickedButtonIndex(0, false);
  advance(1s);
  root->dismiss(false);
  advance(1s);

  // The alert's coming and going each give a shot (0003 and 0004) named after the screen beneath
  // it.
  EXPECT_EQ(shotNames(), (std::vector<std::string>{"0001-app_test__FirstScreen.png", "0002-app_test__SecondScreen.png",
                                                   "0003-app_test__SecondScreen.png", "0004-app_test__SecondScreen.png",
                                                   "0005-app_test__FirstScreen.png"}));
  std::vector<std::filesystem::path> inFolder;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "shots")) inFolder.push_back(entry);
  // A directory is listed in no set order; the zero-padded numbers make sorting by path the order
  // of the shots.
  std::sort(inFolder.begin(), inFolder.end());
  EXPECT_EQ(inFolder, recorder.shots());
  for (const auto& path : recorder.shots()) {
    SCOPED_TRACE(path.string());
    const std::string bytes = testing_support::readFile(path);
    const auto image =
        platform::PngCodec::decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), static_cast<int>(ui::Window::screenBounds().width));
    EXPECT_EQ(image->height(), static_cast<int>(ui::Window::screenBounds().height));
  }
}

}  // namespace
}  // namespace app_test
