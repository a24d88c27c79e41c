/*
 * Gives screen tests surroundings of their own and judges what they draw. The constructor points
 * the process-wide paths, preferences and language at this test's temporary folders, then
 * useIdiom() builds the window, root controller and driver; the destructor undoes this while the
 * loop and folders still exist. Tests change texts through setTranslation(), which edits the
 * copied bundle, and show screens through present(). screenshot() draws the window and hands the
 * pixels to referenceMismatch(), adding a test failure rather than ending the test.
 */
#include "ScreenTest.h"

#include "DataDirectory.h"
#include "DeviceInfo.h"
#include "Helpers.h"
#include "Paths.h"
#include "PngCodec.h"
#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace screens_test {

namespace fs = std::filesystem;

// Edges are cut to whole pixels towards zero, with right and bottom exclusive: x 10.6 and width
// 4.8 end at 15.4, so columns 10 to 14 count.
MeanColour meanColour(const platform::RgbImage& image, const ui::Rect& region) {
  const int left = std::max(0, static_cast<int>(region.x));
  const int top = std::max(0, static_cast<int>(region.y));
  const int right = std::min(image.width(), static_cast<int>(region.x + region.width));
  const int bottom = std::min(image.height(), static_cast<int>(region.y + region.height));
  MeanColour mean;
  // Clipping can leave nothing, and the division by the pixel count below would then be by zero.
  if (right <= left || bottom <= top) return mean;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* pixel = image.row(y) + static_cast<size_t>(left) * 3;
    for (int x = left; x < right; ++x, pixel += 3) {
      mean.red += pixel[0];
      mean.green += pixel[1];
      mean.blue += pixel[2];
    }
  }
  const double count = static_cast<double>(right - left) * (bottom - top);
  mean.red /= count;
  mean.green /= count;
  mean.blue /= count;
  return mean;
}

ScreenTest::ScreenTest()
    : preferences(configurationFolder.path() / "preferences.json", configurationFolder.path() / "secrets") {
  // Left empty when the variable is unset, which the destructor must tell from a variable set to
  // an empty text.
  if (const char* languages = std::getenv("LANGUAGE")) savedLanguages = languages;
  setenv("LANGUAGE", "en", 1);
  platform::setApplicationSupportDirectory(dataFolder.str());
  fs::copy(VISIO_APP_RESOURCES, bundle.path(), fs::copy_options::recursive);
  platform::readPathOptions({"--config-root", configurationFolder.str(), "--resources", bundle.str()});
  platform::setPreferences(&preferences);
  clearTranslations();
  useIdiom(platform::DeviceIdiom::kPhone);
}

// The body runs before the members are destroyed, so the preferences and folders still exist while
// the process-wide settings are taken off them. The driver goes first because it was built on the
// window.
ScreenTest::~ScreenTest() {
  driver.reset();
  window.reset();
  root.reset();
  // A closed gallery's loads end in the background, on their loader's threads, and may post to this test's loop
  // until they do: the loop goes after them.
  EXPECT_TRUE(testing_support::waitForThreadsNamed("received loader", 0));
  clearTranslations();
  platform::DeviceInfo::current().setIdiom(platform::DeviceIdiom::kPhone);
  platform::setPreferences(nullptr);
  platform::readPathOptions({"--config-root=", "--resources="});
  platform::setApplicationSupportDirectory("");
  if (savedLanguages) {
    setenv("LANGUAGE", savedLanguages->c_str(), 1);
  } else {
    unsetenv("LANGUAGE");
  }
}

// A failed assertion leaves this helper, not the test that called it. After a success, settle()
// runs the loop for a span of zero, for work that is already due.
void ScreenTest::present(std::shared_ptr<ui::ViewController> controller) {
  ASSERT_TRUE(window->topViewController()->present(std::move(controller), false));
  settle();
}

// The idiom comes before screenBounds(), whose size follows it, and the old driver goes before the
// window it was built on is replaced. The root is new as well, so screens presented earlier are
// not under it. The driver's waits go through advance(), on the fake clock.
void ScreenTest::useIdiom(platform::DeviceIdiom idiom) {
  platform::DeviceInfo::current().setIdiom(idiom);
  driver.reset();
  window = std::make_shared<ui::Window>(ui::Window::screenBounds());
  driver.emplace(*window, [this](std::chrono::nanoseconds span) { advance(span); });
  root = std::make_shared<ui::ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  settle();
}

void ScreenTest::setTranslation(const std::string& key, const std::optional<std::string>& text) {
  // The closing quote is part of the prefix, so changing CANCEL leaves a key such as CANCEL_ALL
  // alone.
  const std::string prefix = "\"" + key + "\"";
  for (const auto& entry : fs::directory_iterator(bundle.path() / "translations")) {
    std::ifstream in(entry.path());
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(prefix)) kept += line + "\n";
    }
    in.close();
    // The key's line is dropped from each file but added to common.txt alone: CANCEL with the text
    // Stop gives "CANCEL" = "Stop" at its end.
    if (text && entry.path().filename() == "common.txt") kept += prefix + " = \"" + *text + "\"\n";
    testing_support::writeFile(entry.path(), kept);
  }
  clearTranslations();
}

// Takes the first alert among the window's direct subviews. The caller does not own it and must
// not use the pointer once the alert has closed.
ui::AlertView* ScreenTest::shownAlert() const {
  for (const auto& view : window->subviews()) {
    if (auto* alert = dynamic_cast<ui::AlertView*>(view.get())) return alert;
  }
  return nullptr;
}

std::optional<std::string> referenceMismatch(const platform::RgbImage& shot, const platform::RgbImage& reference) {
  if (shot.width() != reference.width() || shot.height() != reference.height()) {
    return "the shot is " + std::to_string(shot.width()) + " x " + std::to_string(shot.height()) +
           ", its reference " + std::to_string(reference.width()) + " x " + std::to_string(reference.height());
  }
  size_t differing = 0;
  std::string first;
  for (int y = 0; y < shot.height(); ++y) {
    const uint8_t* a = shot.row(y);
    const uint8_t* b = reference.row(y);
    for (int x = 0; x < shot.width(); ++x, a += 3, b += 3) {
      // The bytes are widened to int before the subtraction, so a darker shot gives a negative
      // difference and not a wrapped one. Against 100, both 92 and 108 pass and 109 does not.
      const bool near = std::abs(a[0] - b[0]) <= kReferenceTolerance && std::abs(a[1] - b[1]) <= kReferenceTolerance &&
                        std::abs(a[2] - b[2]) <= kReferenceTolerance;
      if (near) continue;
      // The count goes up once for a pixel, however many of its channels differ; the old value is
      // 0 just for the first one met, the topmost and then leftmost.
      if (differing++ == 0) first = " (the first at " + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  }
  if (differing == 0) return std::nullopt;
  return std::to_string(differing) + " pixels differ from the reference by more than " +
         std::to_string(kReferenceTolerance) + first;
}

fs::path ScreenTest::referenceImage(const std::string& name) {
  return fs::path(VISIO_SCREEN_REFERENCES) / (name + ".png");
}

platform::RgbImage ScreenTest::screenshot(const std::string& name, Reference compared) {
  const fs::path folder = VISIO_SCREENSHOTS;
  fs::create_directories(folder);
  const fs::path shotFile = folder / (name + ".png");
  EXPECT_TRUE(ui::Renderer::renderPng(*window, shotFile.string())) << name;
  auto image = ui::Renderer::render(*window);
  EXPECT_TRUE(image) << name;
  // One black pixel takes the place of the failed drawing, so the caller still gets an image it
  // can measure.
  if (!image) return *platform::RgbImage::adopt(std::vector<uint8_t>(3), 1, 1, 3);
  if (compared == Reference::kNone) return std::move(*image);

  // A screen whose look changes on purpose gets its reviewed shot as its new reference in the same change.
  const fs::path referenceFile = referenceImage(name);
  const char* update = std::getenv("VISIO_UPDATE_SCREEN_REFERENCES");
  if (update && std::string(update) == "1") {
    // CI checks the shots against the reviewed references: a rewrite there would pass whatever was drawn.
    if (std::getenv("CI")) {
      ADD_FAILURE() << name << ": VISIO_UPDATE_SCREEN_REFERENCES=1 is refused where CI is set; reference images are "
                    << "rewritten only on a developer's machine, looked at and committed with the change";
      return std::move(*image);
    }
    std::error_code error;
    fs::copy_file(shotFile, referenceFile, fs::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << referenceFile << ": " << error.message();
    if (!error) std::printf("reference image rewritten: %s\n", referenceFile.c_str());
    return std::move(*image);
  }
  const std::string bytes = testing_support::readFile(referenceFile);
  const auto reference =
      platform::PngCodec::decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!reference) {
    ADD_FAILURE() << "no reference image " << referenceFile << ": look at " << shotFile
                  << " and, once it shows the screen as it should, run the test with VISIO_UPDATE_SCREEN_REFERENCES=1";
  } else if (const auto mismatch = referenceMismatch(*image, *reference)) {
    ADD_FAILURE() << name << ": " << *mismatch << "; the shot is " << shotFile << ", the reference " << referenceFile;
  }
  return std::move(*image);
}

}  // namespace screens_test
