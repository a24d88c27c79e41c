#include "AlertController.h"
#include "PngCodec.h"
#include "Renderer.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

class UiRendererTest : public ui_test::UiTest {
 protected:
  static std::array<int, 3> pixel(const platform::RgbImage& image, int x, int y) {
    const uint8_t* at = image.row(y) + x * 3;
    return {at[0], at[1], at[2]};
  }
};

TEST_F(UiRendererTest, ScreenRendersAtTheWindowSizeWithLayerContentsInTheirFrame) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  auto layer = std::make_shared<ui::Layer>();
  layer->setFrame({90, 70, 64, 48});
  layer->setContents(ui_test::solidImage(32, 24, 0, 200, 0));
  screen->vVideo->layer().addSublayer(layer);

  auto plain = ui::Renderer::render(*window);
  ASSERT_TRUE(plain);
  EXPECT_EQ(pixel(*plain, 300 + 90 + 32, 110 + 70 + 24), (std::array<int, 3>{0, 200, 0}));
  EXPECT_EQ(pixel(*plain, 300 + 5, 110 + 5), (std::array<int, 3>{0, 0, 0})) << "the view's black background";
  EXPECT_EQ(pixel(*plain, 20 + 32, 100 + 32), (std::array<int, 3>{200, 0, 0})) << "the button's bundle image";

  auto alert = std::make_shared<ui::AlertController>("ERROR", "LOGIN_INVALID", ui::AlertController::Style::kAlert);
  alert->addAction({"OK", ui::AlertAction::Style::kCancel, nullptr});
  ASSERT_TRUE(screen->present(alert, false));
  const std::string path = (std::filesystem::current_path() / "ui_test_screen.png").string();
  ASSERT_TRUE(ui::Renderer::renderPng(*screen, path));

  const std::string bytes = testing_support::readFile(path);
  auto decoded = platform::PngCodec::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 568);
  EXPECT_EQ(decoded->height(), 320);
  // The alert dims the screen under it: the layer's green, beside the alert's panel, shows through at 60 %.
  const auto dimmed = pixel(*decoded, 300 + 90 + 50, 110 + 70 + 40);
  EXPECT_EQ(dimmed[0], 0);
  EXPECT_NEAR(dimmed[1], 120, 1);
  EXPECT_EQ(pixel(*decoded, 284, 165), (std::array<int, 3>{255, 255, 255})) << "the alert's panel in the middle";
}

TEST_F(UiRendererTest, AControllerOffScreenRendersAtTheScreenSize) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto image = ui::Renderer::render(*screen);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 568);
  EXPECT_EQ(image->height(), 320);
  EXPECT_FALSE(ui::Renderer::renderPng(*screen, "/nonexistent-folder/screen.png"));
}

}  // namespace
