/*
 * Views are rendered to RGB images, and the tests read single pixels, rows or bands of them to see
 * what was drawn. Most tests put a screen in a window, add views at known frames and sample points
 * worked out from those frames, so moving a view means moving its sample points too. Text is also
 * checked without pixels, through Renderer::shownLines() and the label's counters of layouts and
 * redraws. The samples assume a screen of 568 x 320.
 */
#include "AlertController.h"
#include "AlertView.h"
#include "Image.h"
#include "ImageView.h"
#include "Label.h"
#include "TextField.h"
#include "TextView.h"
#include "PngCodec.h"
#include "Renderer.h"
#include "TextView.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace {

class UiRendererTest : public ui_test::UiTest {
 protected:
  // Rows hold three bytes a pixel, so x = 2 reads bytes 6 to 8. The values become int to compare
  // and print as numbers. Nothing checks x and y, which must lie inside the image.
  static std::array<int, 3> pixel(const platform::RgbImage& image, int x, int y) {
    const uint8_t* at = image.row(y) + x * 3;
    return {at[0], at[1], at[2]};
  }
};

TEST_F(UiRendererTest, ScreenRendersAtTheWindowSizeWithLayerContentsInTheirFrame) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  auto layer = std::make_shared<ui::Layer>();
  // The 32 x 24 contents must be stretched to this 64 x 48 frame. The video view's corner is at
  // (300, 110) in the window, so the layer's middle is at (300 + 90 + 32, 110 + 70 + 24) = (422,
  // 204).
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
  // The picture is written to the working directory of the test run and stays there.
  const std::string path = (std::filesystem::current_path() / "ui_test_screen.png").string();
  ASSERT_TRUE(ui::Renderer::renderPng(*screen, path));

  const std::string bytes = testing_support::readFile(path);
  // Reading the file back through the decoder checks the written PNG itself, not only the image in
  // memory.
  auto decoded = platform::PngCodec::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 568);
  EXPECT_EQ(decoded->height(), 320);
  // The alert dims the screen under it: the layer's green, beside the alert's panel, shows through at 60 %.
  const auto dimmed = pixel(*decoded, 300 + 90 + 50, 110 + 70 + 40);
  // The layer's green of 200 at 60 % gives 120; one step either way is left for rounding. The
  // point (440, 220) is near the layer's lower right corner, which covers x 390 to 453 and y 180
  // to 227.
  EXPECT_EQ(dimmed[0], 0);
  EXPECT_NEAR(dimmed[1], 120, 1);
  EXPECT_EQ(pixel(*decoded, 284, 165), (std::array<int, 3>{255, 255, 255})) << "the alert's panel in the middle";
}

// A 2 x 2 PNG with transparency: red, clear; blue at half coverage, clear.
const std::string kTransparentPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06"
    "\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x13\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\x00\x44\x60\xf0\xbf"
    "\x01\x44\x02\x00\x27\x6d\x03\x7e\x25\xbd\x8d\x70\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    76);

TEST_F(UiRendererTest, AnImageWithTransparencyShowsWhatLiesUnderIt) {
  // The length is passed along with the pointer because the bytes contain zeros, which would end a
  // C string early.
  const auto image = ui::Image::fromEncoded(
      std::span(reinterpret_cast<const uint8_t*>(kTransparentPng.data()), kTransparentPng.size()), "clear");
  ASSERT_TRUE(image);
  // One alpha value a pixel, row by row. An opaque image keeps an empty list instead of a list of
  // 255s, so code that reads alpha must handle both.
  EXPECT_EQ(image->alpha(), (std::vector<uint8_t>{255, 0, 128, 0}));
  EXPECT_TRUE(ui::Image::fromRgb(ui_test::solidImage(2, 2, 1, 2, 3))->alpha().empty()) << "an opaque image";

  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  auto ground = std::make_shared<ui::View>(ui::Rect{400, 200, 40, 40});
  ground->setBackgroundColor(ui::Color{0, 1, 0, 1});
  auto picture = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 40, 40});
  // Stretching 2 x 2 pixels over 40 x 40 makes each one a 20 x 20 square; the samples below lie in
  // the middle of three of them, away from the edges where scaling might blend neighbours.
  picture->setContentMode(ui::ContentMode::kScaleToFill);
  picture->setImage(image);
  ground->addSubview(picture);
  screen->view().addSubview(ground);

  const auto drawn = ui::Renderer::render(*window);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(pixel(*drawn, 410, 210), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(*drawn, 430, 210), (std::array<int, 3>{0, 255, 0})) << "the ground, not black";
  const auto half = pixel(*drawn, 410, 230);
  EXPECT_EQ(half[0], 0);
  // Alpha 128 of 255 is about 0.502: the green ground keeps 255 x 0.498 = 127 and the blue adds
  // 255 x 0.502 = 128.
  EXPECT_NEAR(half[1], 127, 2);
  EXPECT_NEAR(half[2], 128, 2);
}

// Only the boxes text is typed or read in have a border; a label is no field.
TEST_F(UiRendererTest, FieldsAreOutlinedLabelsAreNot) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  auto label = std::make_shared<ui::Label>(ui::Rect{300, 250, 100, 30});
  auto field = std::make_shared<ui::TextField>(ui::Rect{420, 250, 100, 30});
  screen->view().addSubview(label);
  screen->view().addSubview(field);
  // On white ground a border is the only thing that can darken an empty view's edge.
  screen->view().setBackgroundColor(ui::Color::white());

  const auto drawn = ui::Renderer::render(*window);
  ASSERT_TRUE(drawn);
  // Both samples lie on the top row of their view, y = 250, halfway along its width.
  EXPECT_EQ(pixel(*drawn, 350, 250), (std::array<int, 3>{255, 255, 255}));
  EXPECT_LT(pixel(*drawn, 470, 250)[0], 200);
}

// A text longer than its view fades out at the bottom while more follows, beside a scroll indicator that follows
// the scrolling.
TEST_F(UiRendererTest, ALongTextShowsThatMoreFollows) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  auto text = std::make_shared<ui::TextView>(ui::Rect{300, 200, 200, 100});
  text->setBackgroundColor(ui::Color::white());
  std::string lines;
  // The break goes before each line but the first, so the text has 30 lines and no empty one at
  // the end.
  for (int line = 0; line < 30; ++line) lines += std::string(line ? "\n" : "") + "MMMMMMMMMMMMMMMMMMMM";
  text->setText(lines);
  screen->view().addSubview(text);

  // Adds up how far the red value falls below white over 8 rows from top, a measure of how much
  // ink shows. The columns stop at 479 to leave out the scroll indicator near x = 496.
  const auto darkness = [&](const platform::RgbImage& image, int top) {
    double sum = 0;
    for (int y = top; y < top + 8; ++y)
      for (int x = 305; x < 480; ++x) sum += 255 - pixel(image, x, y)[0];
    return sum;
  };
  const auto top = ui::Renderer::render(*window);
  ASSERT_TRUE(top);
  // The view spans y 200 to 299, so this compares its last rows with rows in its middle; the faded
  // ones must hold less than a third of the ink.
  EXPECT_LT(darkness(*top, 290), darkness(*top, 250) / 3) << "faded at the bottom";
  EXPECT_LT(pixel(*top, 496, 210)[0], 200) << "the indicator at the top of its track";
  // The indicator is shorter than its track: with the text at its start, the lower end stays
  // white.
  EXPECT_EQ(pixel(*top, 496, 290)[0], 255);

  // Scrolls to the end: the text's height plus 8, less the 100 that the view shows.
  text->setContentOffset({0, text->sizeThatFits({}).height + 8 - 100});
  const auto end = ui::Renderer::render(*window);
  ASSERT_TRUE(end);
  EXPECT_LT(pixel(*end, 496, 290)[0], 200) << "the indicator at the bottom of its track";
}

// The controller is never put in a window, so the size cannot come from one.
TEST_F(UiRendererTest, AControllerOffScreenRendersAtTheScreenSize) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto image = ui::Renderer::render(*screen);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 568);
  EXPECT_EQ(image->height(), 320);
  // A path that cannot be written is reported as false, not thrown.
  EXPECT_FALSE(ui::Renderer::renderPng(*screen, "/nonexistent-folder/screen.png"));
}

TEST_F(UiRendererTest, AnUnchangedLongTextIsLaidOutAndDrawnAgainForNoFrame) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  // About a megabyte, like a long translation.
  std::string text;
  for (int line = 0; line < 40'000; ++line) text += "Line " + std::to_string(line) + " of the terms of use\n";
  ui::Label& label = *screen->vLabel;
  // Zero lifts the limit on lines, so the whole text has to be measured.
  label.setNumberOfLines(0);
  label.setText(text);
  // Both counters are read before the text is measured and drawn, so neither sizeThatFits() nor
  // any of the 20 frames may add to them.
  const int layouts = label.textLayout().layouts();
  const int redraws = label.redrawRequests();
  // Each of the 40,000 lines ends in a break, so an empty last line makes it 40,001, each 1.2
  // times the font size high.
  EXPECT_EQ(label.sizeThatFits({}).height, 40'001 * label.fontSize() * 1.2);

  for (int frame = 0; frame < 20; ++frame) {
    // A screen that sets its texts again at every turn.
    label.setText(text);
    ASSERT_TRUE(ui::Renderer::render(*window));
  }
  // Setting an equal text must neither lay it out again nor ask for a redraw; otherwise each frame
  // would pay for the full text.
  EXPECT_EQ(label.textLayout().layouts(), layouts);
  EXPECT_EQ(label.redrawRequests(), redraws);

  label.setText("Changed");
  // A text that did change costs exactly one layout and one redraw request, which shows that the
  // counters do count.
  EXPECT_EQ(label.textLayout().layouts(), layouts + 1);
  EXPECT_EQ(label.redrawRequests(), redraws + 1);
  EXPECT_EQ(label.sizeThatFits({}).height, label.fontSize() * 1.2);
}

TEST_F(UiRendererTest, AScrolledTextViewShowsTheLinesAtItsOffsetOnly) {
  auto window = showWindow(std::make_shared<ui_test::TestScreenController>());
  auto view = std::make_shared<ui::TextView>(ui::Rect{0, 0, 200, 100});
  view->setBackgroundColor(ui::Color::white());
  // Lines outside the frame must not spill over the window.
  view->setClipsToBounds(true);
  std::string text;
  for (int line = 0; line < 5'000; ++line) text += std::string(20, '#') + "\n";
  view->setText(text);
  window->addSubview(view);
  // Whether the view shows dark text in its middle.
  const auto showsText = [&] {
    // A failed render counts as no text. The area searched stays clear of the view's edges and of
    // its right side, so a border or scroll indicator is not taken for text.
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
  // Three places deep in the 5,000 lines: drawing only the first lines, or placing lines without
  // regard to the offset, would leave the view blank here.
  for (const double offset : {contentHeight / 4, contentHeight / 2, contentHeight * 0.9}) {
    view->setContentOffset({0, offset});
    EXPECT_TRUE(showsText()) << "at " << offset;
  }
  // Half the content's height past its end no line is left to draw, so the view must be blank.
  view->setContentOffset({0, contentHeight * 1.5});
  EXPECT_FALSE(showsText());
}

// A label wraps its text before the words that pass its width, in up to its number of lines; a text that needs
// more ends with an ellipsis, inside the label, instead of running past both of its sides.
TEST_F(UiRendererTest, ALabelWrapsAtWordsWithinItsWidthAndLines) {
  auto screen = std::make_shared<ui_test::TestScreenController>();
  auto window = showWindow(screen);
  screen->view().setBackgroundColor(ui::Color::white());
  // Renders the screen with one centred label on it, then takes the label off again, so that each
  // image shows its own text only and two images can be compared pixel by pixel.
  const auto drawn = [&](const std::string& text, int lines) {
    auto label = std::make_shared<ui::Label>(ui::Rect{100, 100, 200, 60});
    label->setTextAlignment(ui::TextAlignment::kCenter);
    label->setNumberOfLines(lines);
    label->setText(text);
    screen->view().addSubview(label);
    auto image = ui::Renderer::render(*window);
    label->removeFromSuperview();
    return image;
  };
  // Each word is wider than half the label.
  const std::string word = "MMMMMMMM";
  // Two such words do not fit side by side in 200 points, so the wrapped text must fall into the
  // same two lines as the one with a break in it.
  const auto wrapped = drawn(word + " " + word, 2);
  const auto broken = drawn(word + "\n" + word, 2);
  ASSERT_TRUE(wrapped && broken);
  int differingRows = 0;
  for (int y = 0; y < wrapped->height(); ++y) {
    // Compares whole rows, three bytes a pixel, and counts those that differ.
    differingRows += std::equal(wrapped->row(y), wrapped->row(y) + wrapped->width() * 3, broken->row(y)) ? 0 : 1;
  }
  EXPECT_EQ(differingRows, 0) << "the same as the text broken by hand";

  // Finds the leftmost and rightmost dark columns inside the label's frame. The start values lie
  // outside the image on opposite sides, so the first dark pixel replaces both; with no ink they
  // stay as they are.
  const auto inkColumns = [&](const platform::RgbImage& image) {
    std::pair<int, int> columns{image.width(), -1};
    for (int y = 100; y < 160; ++y) {
      for (int x = 100; x < 300; ++x) {
        if (pixel(image, x, y)[0] > 128) continue;
        columns.first = std::min(columns.first, x);
        columns.second = std::max(columns.second, x);
      }
    }
    return columns;
  };
  std::string tooLong;
  // Six words that each need a line of their own are too many for one line and for two, so both
  // cases have to shorten the text.
  for (int count = 0; count < 6; ++count) tooLong += word + " ";
  for (const int lines : {1, 2}) {
    SCOPED_TRACE(lines);
    const auto image = drawn(tooLong, lines);
    ASSERT_TRUE(image);
    const auto [left, right] = inkColumns(*image);
    // The label covers columns 100 to 299. Ink in the very first or last column would mean that a
    // letter runs over the side.
    EXPECT_GT(left, 100) << "the first letter whole";
    EXPECT_LT(right, 299) << "an ellipsis, not a letter cut at the edge";

    // A label of the same size that is in no window: shownLines() needs only its frame, text and
    // settings.
    const auto label = std::make_shared<ui::Label>(ui::Rect{0, 0, 200, 60});
    label->setNumberOfLines(lines);
    label->setText(tooLong);
    const std::vector<std::string> shown = ui::Renderer::shownLines(*label);
    // Stops here on a wrong count, before front() and back() are used.
    ASSERT_EQ(shown.size(), static_cast<size_t>(lines));
    // With one line, front and back are the same string, which must then both begin with the whole
    // word and end in the ellipsis.
    EXPECT_EQ(shown.front().substr(0, word.size()), word);
    EXPECT_TRUE(shown.back().ends_with("…")) << shown.back();
  }
}

// An alert's message takes the lines it needs within the panel: none of it is cut.
TEST_F(UiRendererTest, AnAlertShowsItsWholeMessage) {
  auto window = showWindow(std::make_shared<ui_test::TestScreenController>());
  const std::string message =
      "Check the phone number, or the login and password you typed, then try again in a moment.";
  auto alert = std::make_shared<ui::AlertView>("Error", message, nullptr, "OK", std::vector<std::string>{});
  alert->show();
  ASSERT_TRUE(ui::Renderer::render(*window));
  // Searches the view tree depth first for the label that shows the message. It is a std::function
  // because a lambda held in auto could not call itself by name.
  const std::function<const ui::Label*(const ui::View&)> findMessage = [&](const ui::View& view) -> const ui::Label* {
    if (const auto* label = dynamic_cast<const ui::Label*>(&view); label && label->text() == message) return label;
    for (const auto& child : view.subviews()) {
      if (const ui::Label* found = findMessage(*child)) return found;
    }
    return nullptr;
  };
  // The pointer belongs to the alert's view tree and is good only while alert is held.
  const ui::Label* label = findMessage(*alert);
  ASSERT_NE(label, nullptr);
  const std::vector<std::string> lines = ui::Renderer::shownLines(*label);
  // More than one line shows that the message was too long for the panel's width, so wrapping was
  // really put to the test.
  EXPECT_GT(lines.size(), 1u);
  std::string joined;
  // Wrapping drops the space at each break, so joining the lines with one space must give back the
  // message exactly; a lost word or an ellipsis would make them differ.
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  EXPECT_EQ(joined, message);
}

}  // namespace
