#pragma once

#include "AlertView.h"
#include "DeviceInfo.h"
#include "FakeClock.h"
#include "Geometry.h"
#include "MainLoopDriver.h"
#include "Preferences.h"
#include "RgbImage.h"
#include "TestSupport.h"
#include "UiDriver.h"
#include "ViewController.h"
#include "Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace screens_test {

// The mean colour of a region of an image, each channel 0 to 255.
struct MeanColour {
  double red = 0;
  double green = 0;
  double blue = 0;
};

// The region is clipped to the image; an empty one gives black.
MeanColour meanColour(const platform::RgbImage& image, const ui::Rect& region);

// How far a channel of a shot's pixel may be from its reference's.
constexpr int kReferenceTolerance = 8;

// None when the shot is the reference's size and each of its pixels is within the tolerance of the reference's;
// else what differs.
std::optional<std::string> referenceMismatch(const platform::RgbImage& shot, const platform::RgbImage& reference);

// Every screen test: a fake clock and a main loop on the test's thread, fresh data and configuration folders with
// fresh preferences in force, a copy of the product's resources as the bundle with English as the language, and
// a key window of the screen's size whose root controller presents the screens under test.
class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest();
  ~ScreenTest() override;

  // Presents the controller over the top one, without animation, and lets it appear.
  void present(std::shared_ptr<ui::ViewController> controller);
  // Makes the device a phone or a tablet and shows a new window of that screen's size.
  void useIdiom(platform::DeviceIdiom idiom);

  // Sets the key's text in the bundle's translations (none removes it everywhere) and makes the next lookup read
  // the files again.
  void setTranslation(const std::string& key, const std::optional<std::string>& text);

  // The alert view shown over the window, if any.
  ui::AlertView* shownAlert() const;

  // Draws the window into "<name>.png" in the build's screenshots folder, for a person to open, and checks it
  // against the reviewed "reference/<name>.png" beside the tests (VISIO_UPDATE_SCREEN_REFERENCES=1 in the
  // environment writes the shot there instead and names the file; refused, as a failure, where CI is set). A shot
  // that shows what changes from run to run (a temporary folder's name) has no reference.
  enum class Reference { kCompared, kNone };
  platform::RgbImage screenshot(const std::string& name, Reference reference = Reference::kCompared);
  // The reviewed shot of that name.
  static std::filesystem::path referenceImage(const std::string& name);

  void advance(std::chrono::nanoseconds span) { testing_support::runFor(*loop, *clock, span); }
  void settle() { advance(std::chrono::nanoseconds::zero()); }

  testing_support::ScopedFakeClock clock;
  testing_support::ScopedMainLoop loop;
  testing_support::TemporaryDirectory dataFolder;
  testing_support::TemporaryDirectory configurationFolder;
  testing_support::TemporaryDirectory bundle;
  platform::Preferences preferences;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::Window> window;
  std::optional<ui::UiDriver> driver;

 private:
  std::optional<std::string> savedLanguages;
};

}  // namespace screens_test
