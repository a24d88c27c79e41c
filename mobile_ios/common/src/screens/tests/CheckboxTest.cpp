/*
 * Drives a Checkbox through simulated touches, direct setter calls and a layout text, then checks
 * its state, the actions and notices it sends, its recorded drawing commands and its pixels. The
 * fixture puts boxes into the root view and keeps two running counts, one raised by the box's
 * value-changed action and one by the layout-changed notification. Tests compare these counts
 * before and after a step, so what matters is when a count is read or zeroed. The drawing tests
 * call displayIfNeeded() before they read the commands.
 */
#include "Checkbox.h"
#include "LayoutLoader.h"
#include "NotificationCenter.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Op = ui::Canvas::Op;

class CheckboxTest : public screens_test::ScreenTest {
 protected:
  std::shared_ptr<Checkbox> addBox(const ui::Rect& frame) {
    auto box = std::make_shared<Checkbox>(frame);
    root->view().addSubview(box);
    box->addAction(ui::control_event::kValueChanged, "changed", [this](ui::Control&, const ui::Event*) { ++changes; });
    settle();
    return box;
  }

  void SetUp() override {
    // The observer sits in the process-wide default centre and its lambda captures this, so
    // TearDown must remove it by the token. Otherwise a notification posted by a later test would
    // reach a destroyed fixture.
    token = platform::NotificationCenter::defaultCenter().observe(
        this, ui::accessibility::kLayoutChangedNotification, nullptr, [this](const platform::Notification&) { ++notices; });
  }
  void TearDown() override { platform::NotificationCenter::defaultCenter().remove(token); }

  // Shared by the boxes a test adds and not reset between steps, so expectations give running
  // totals.
  int changes = 0;
  int notices = 0;
  platform::NotificationCenter::Token token = 0;
};

// The box goes from unchecked to checked to unchecked while the total goes from 0 to 1 to 2. If
// the second touch of the double tap counted as well, the box would end checked with a total of 3.
TEST_F(CheckboxTest, ASingleTapTogglesAndSendsValueChangedOnceADoubleTapsSecondTouchDoesNothing) {
  auto box = addBox({20, 60, 32, 32});
  EXPECT_FALSE(box->isChecked());
  driver->tap(*box);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(box->isHighlighted()) << "no highlight from the swallowed touch phases";

  advance(std::chrono::seconds(2));  // a fresh tap sequence
  driver->tap(*box, 2);
  EXPECT_FALSE(box->isChecked()) << "only the first touch of the double tap toggles";
  EXPECT_EQ(changes, 2);
}

TEST_F(CheckboxTest, OnlyAChangeRedrawsAndTellsAssistiveSoftware) {
  auto box = addBox({20, 60, 32, 32});
  const int redraws = box->redrawRequests();
  // Notices that arrived while the box was being added are not part of this test, so the count
  // starts again after addBox().
  notices = 0;
  // A new box is already unchecked, so this sets the value it holds and must have no effect.
  box->setChecked(false);
  EXPECT_EQ(box->redrawRequests(), redraws);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(changes, 0) << "setting the value sends no action";

  box->setChecked(true);
  EXPECT_EQ(box->redrawRequests(), redraws + 1);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(changes, 0);
}

TEST_F(CheckboxTest, AccessibilityReadsTheStateAsEnabledOrDisabledWithTheButtonTrait) {
  auto box = addBox({20, 60, 32, 32});
  EXPECT_TRUE(box->isAccessibilityElement());
  EXPECT_EQ(box->accessibilityValue(), "Disabled");
  box->setChecked(true);
  EXPECT_EQ(box->accessibilityValue(), "Enabled");
  // The mask looks at the button trait alone. The comparison after disabling is for the whole set,
  // so an extra or a lost trait fails there.
  EXPECT_EQ(box->accessibilityTraits() & ui::accessibility::kTraitButton, ui::accessibility::kTraitButton);
  box->setEnabled(false);
  EXPECT_EQ(box->accessibilityTraits(), ui::accessibility::kTraitButton | ui::accessibility::kTraitNotEnabled)
      << "the control's own traits stay";
}

// The points of the tick, as factors of the box's side, in drawing order.
const std::vector<std::vector<double>> kTick = {
    {0.304, 0.425},
    {0.396, 0.361},
    {0.396, 0.361, 0.453, 0.392, 0.5, 0.511},
    {0.703, 0.181, 0.988, 0.015, 0.988, 0.015},
    {0.998, 0.044},
    {0.998, 0.044, 0.769, 0.212, 0.558, 0.605},
    {0.458, 0.681},
    {0.365, 0.451, 0.304, 0.425, 0.302, 0.425},
};

// An unchecked box records exactly four commands: stroke colour, line width, rectangle and stroke.
// A checked one adds fill colour, translation, the eight path commands of kTick, close and fill,
// 16 in all. The order matters, because the checks go by index.
TEST_F(CheckboxTest, TheBoxIsCentredAlongTheLongerSideAndTheTickDrawnOnlyWhenChecked) {
  const struct {
    ui::Rect frame;
    // The shorter side of the frame. The offsets are half of what is left over: a 64 x 32 frame
    // gives a side of 32 and dx = (64 - 32) / 2 = 16, with dy = 0.
    double side;
    double dx;
    double dy;
  } cases[] = {
      {{0, 60, 64, 32}, 32, 16, 0},
      {{0, 60, 32, 64}, 32, 0, 16},
      {{0, 60, 32, 32}, 32, 0, 0},
      {{0, 60, 40, 40}, 40, 0, 0},
  };
  const ui::Color tint{0.2, 0.4, 0.6, 1};
  // Set on the root view and not on the boxes, so each box has to find it through its superview.
  root->view().setTintColor(tint);
  for (const auto& test : cases) {
    for (bool checked : {false, true}) {
      SCOPED_TRACE(std::to_string(test.frame.width) + "x" + std::to_string(test.frame.height) +
                   (checked ? " checked" : " unchecked"));
      auto box = addBox(test.frame);
      box->setChecked(checked);
      box->displayIfNeeded();
      const auto& drawn = box->drawing().commands();
      const double a = test.side;
      // For a side of 32 the inset is 5.5, the line width 2.1875 and the drawn square 32 - 11 = 21
      // wide. In the 64 x 32 frame that square starts at x = 5.5 + 16 = 21.5 and y = 5.5.
      const double inset = 0.171875 * a;
      // An assertion that ends the test, since the lines below index the first four commands.
      ASSERT_GE(drawn.size(), 4u);
      EXPECT_EQ(drawn[0].op, Op::kStrokeColor);
      EXPECT_EQ(drawn[0].color, tint) << "the inherited tint";
      EXPECT_EQ(drawn[1].op, Op::kLineWidth);
      EXPECT_DOUBLE_EQ(drawn[1].values[0], 0.068359375 * a);
      EXPECT_EQ(drawn[2].op, Op::kRect);
      EXPECT_DOUBLE_EQ(drawn[2].values[0], inset + test.dx);
      EXPECT_DOUBLE_EQ(drawn[2].values[1], inset + test.dy);
      EXPECT_DOUBLE_EQ(drawn[2].values[2], a - 2 * inset);
      EXPECT_DOUBLE_EQ(drawn[2].values[3], a - 2 * inset);
      EXPECT_EQ(drawn[3].op, Op::kStroke);
      if (!checked) {
        EXPECT_EQ(drawn.size(), 4u);
        // Each pass takes its box out again, on this early path too, so that boxes of earlier
        // passes do not pile up in the root view.
        box->removeFromSuperview();
        continue;
      }
      ASSERT_EQ(drawn.size(), 4u + 2 + kTick.size() + 2);
      EXPECT_EQ(drawn[4].op, Op::kFillColor);
      EXPECT_EQ(drawn[4].color, ui::Color::white());
      // The square has the centring offset in its own coordinates, while the tick gets it from
      // this translation. That is why the tick's points are compared below without dx and dy.
      EXPECT_EQ(drawn[5].op, Op::kTranslate);
      EXPECT_DOUBLE_EQ(drawn[5].values[0], test.dx);
      EXPECT_DOUBLE_EQ(drawn[5].values[1], test.dy);
      for (size_t i = 0; i < kTick.size(); ++i) {
        const auto& command = drawn[6 + i];
        // The number of values tells the command: the first entry starts the path, two values are
        // a line's end point, and six are a curve's two control points and its end point.
        const Op expected = i == 0 ? Op::kMoveTo : kTick[i].size() == 2 ? Op::kLineTo : Op::kCurveTo;
        EXPECT_EQ(command.op, expected) << i;
        for (size_t v = 0; v < kTick[i].size(); ++v) EXPECT_NEAR(command.values[v], kTick[i][v] * a, 1e-9) << i;
      }
      EXPECT_EQ(drawn[6 + kTick.size()].op, Op::kClosePath);
      EXPECT_EQ(drawn[7 + kTick.size()].op, Op::kFill);
      box->removeFromSuperview();
    }
  }
}

TEST_F(CheckboxTest, ItDrawsInTheTintInForceAndGreyOnlyWithoutAny) {
  // The holder is not added to the root view, so no view above it can supply a tint and the first
  // drawing shows the fallback grey.
  auto holder = std::make_shared<ui::View>(ui::Rect{0, 60, 100, 100});
  auto box = std::make_shared<Checkbox>(ui::Rect{0, 0, 32, 32});
  holder->addSubview(box);
  box->displayIfNeeded();
  EXPECT_EQ(box->drawing().commands().front().color, ui::Color::grey(0.5)) << "no tint anywhere";

  const ui::Color red{1, 0, 0, 1};
  holder->setTintColor(red);
  // Nothing here asks for a redraw, so the new colour appears only if the holder's tint change
  // marked the box as needing display.
  box->displayIfNeeded();
  EXPECT_EQ(box->drawing().commands().front().color, red) << "a superview's tint redraws the box";

  const ui::Color own{0, 1, 0, 1};
  // The holder's red stays set, so this shows that the box's own tint goes before an inherited
  // one.
  box->setTintColor(own);
  box->displayIfNeeded();
  EXPECT_EQ(box->drawing().commands().front().color, own);
}

TEST_F(CheckboxTest, LayoutsCanNameTheKind) {
  // Has to come before loadText(), which meets the kind only by its name in the text.
  Checkbox::registerLayoutKind();
  auto objects = ui::LayoutLoader::loadText(R"({"objects": [{"kind": "Checkbox", "frame": [0, 0, 32, 32]}]})",
                                            "inline", nullptr);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_NE(dynamic_cast<Checkbox*>(objects.front().get()), nullptr);
}

TEST_F(CheckboxTest, Screenshot) {
  root->view().setBackgroundColor(ui::Color{0.1, 0.2, 0.3, 1});
  root->view().setTintColor(ui::Color{1, 0.8, 0, 1});
  auto unchecked = addBox({100, 100, 64, 64});
  auto checked = addBox({300, 100, 64, 64});
  checked->setChecked(true);
  const auto image = screenshot("checkboxes");
  const ui::Rect screen = ui::Window::screenBounds();
  // The image has one pixel for each point of the screen, so the frames above serve directly as
  // pixel positions below.
  ASSERT_EQ(image.width(), screen.width);
  ASSERT_EQ(image.height(), screen.height);
  // The tick's thick stroke near (0.5, 0.58) of the box is white only in the checked one.
  const auto tickChecked = screens_test::meanColour(image, {300 + 31, 100 + 36, 2, 2});
  const auto tickUnchecked = screens_test::meanColour(image, {100 + 31, 100 + 36, 2, 2});
  // White has a blue of 255, the background 0.3 * 255 = 76.5 and the tint 0. The limits of 200 and
  // 100 therefore tell the tick from both.
  EXPECT_GT(tickChecked.blue, 200);
  EXPECT_LT(tickUnchecked.blue, 100);
  // The box's left edge is in the tint.
  const auto edge = screens_test::meanColour(image, {100 + 10, 100 + 30, 2, 4});
  EXPECT_GT(edge.red, 180);
  EXPECT_LT(edge.blue, 100);
}

}  // namespace
