#include "ScreenTest.h"

#include "DataDirectory.h"
#include "DeviceInfo.h"
#include "Helpers.h"
#include "Paths.h"
#include "Renderer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace screens_test {

namespace fs = std::filesystem;

MeanColour meanColour(const platform::RgbImage& image, const ui::Rect& region) {
  const int left = std::max(0, static_cast<int>(region.x));
  const int top = std::max(0, static_cast<int>(region.y));
  const int right = std::min(image.width(), static_cast<int>(region.x + region.width));
  const int bottom = std::min(image.height(), static_cast<int>(region.y + region.height));
  MeanColour mean;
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
  if (const char* languages = std::getenv("LANGUAGE")) savedLanguages = languages;
  setenv("LANGUAGE", "en", 1);
  platform::setApplicationSupportDirectory(dataFolder.str());
  fs::copy(VISIO_APP_RESOURCES, bundle.path(), fs::copy_options::recursive);
  platform::readPathOptions({"--config-root", configurationFolder.str(), "--resources", bundle.str()});
  platform::setPreferences(&preferences);
  clearTranslations();
  useIdiom(platform::DeviceIdiom::kPhone);
}

ScreenTest::~ScreenTest() {
  driver.reset();
  window.reset();
  root.reset();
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

void ScreenTest::present(std::shared_ptr<ui::ViewController> controller) {
  ASSERT_TRUE(window->topViewController()->present(std::move(controller), false));
  settle();
}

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
  const std::string prefix = "\"" + key + "\"";
  for (const auto& entry : fs::directory_iterator(bundle.path() / "translations")) {
    std::ifstream in(entry.path());
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(prefix)) kept += line + "\n";
    }
    in.close();
    if (text && entry.path().filename() == "common.txt") kept += prefix + " = \"" + *text + "\"\n";
    testing_support::writeFile(entry.path(), kept);
  }
  clearTranslations();
}

ui::AlertView* ScreenTest::shownAlert() const {
  for (const auto& view : window->subviews()) {
    if (auto* alert = dynamic_cast<ui::AlertView*>(view.get())) return alert;
  }
  return nullptr;
}

platform::RgbImage ScreenTest::screenshot(const std::string& name) {
  const fs::path folder = VISIO_SCREENSHOTS;
  fs::create_directories(folder);
  EXPECT_TRUE(ui::Renderer::renderPng(*window, (folder / (name + ".png")).string())) << name;
  auto image = ui::Renderer::render(*window);
  EXPECT_TRUE(image) << name;
  return image ? std::move(*image) : *platform::RgbImage::adopt(std::vector<uint8_t>(3), 1, 1, 3);
}

}  // namespace screens_test
