#include "AlertController.h"
#include "PngCodec.h"
#include "Renderer.h"
#include "TextView.h"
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

TEST_F(UiRendererTest, AnUnchangedLongTextIsLaidOutAndDrawnAgainForNoFrame) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  // About a megabyte, like a long translation.
  std::string text;
  for (int line = 0; line < 40'000; ++line) text += "Line " + std::to_string(line) + " of the terms of use\n";
  ui::Label& label = *screen->vLabel;
  label.setNumberOfLines(0);
  label.setText(text);
  const int layouts = label.textLayout().layouts();
  const int redraws = label.redrawRequests();
  EXPECT_EQ(label.sizeThatFits({}).height, 40'001 * label.fontSize() * 1.2);

  for (int frame = 0; frame < 20; ++frame) {
    // A screen that sets its texts again at every turn.
    label.setText(text);
    ASSERT_TRUE(ui::Renderer::render(*window));
  }
  EXPECT_EQ(label.textLayout().layouts(), layouts);
  EXPECT_EQ(label.redrawRequests(), redraws);

  label.setText("Changed");
  EXPECT_EQ(label.textLayout().layouts(), layouts + 1);
  EXPECT_EQ(label.redrawRequests(), redraws + 1);
  EXPECT_EQ(label.sizeThatFits({}).height, label.fontSize() * 1.2);
}

TEST_F(UiRendererTest, AScrolledTextViewShowsTheLinesAtItsOffsetOnly) {
  auto window = showWindow(std::make_shared<ui_test::TestScreenController>());
  auto view = std::make_shared<ui::TextView>(ui::Rect{0, 0, 200, 100});
  view->setBackgroundColor(ui::Color::white());
  view->setClipsToBounds(true);
  std::string text;
  for (int line = 0; line < 5'000; ++line) text += std::string(20, '#') + "\n";
  view->setText(text);
  window->addSubview(view);
  // Whether the view shows dark text in its middle.
  const auto showsText = [&] {
    const auto image = ui::Renderer::render(*window);
    if (!image) return false;
    for (int y = 20; y < 80; ++y) {
      for (int x = 10; x < 150; ++x) {
        if (pixel(*image, x, y)[0] < 128) return true;
      }
    }
    return false;
  };
  const double contentHeight = view->contentSize().height;
  for (const double offset : {contentHeight / 4, contentHeight / 2, contentHeight * 0.9}) {
    view->setContentOffset({0, offset});
    EXPECT_TRUE(showsText()) << "at " << offset;
  }
  view->setContentOffset({0, contentHeight * 1.5});
  EXPECT_FALSE(showsText());
}

}  // namespace
