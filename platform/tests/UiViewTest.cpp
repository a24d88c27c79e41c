/*
 * Checks the base behaviour of views and layers: geometry, touch targets, inherited tint, redraws,
 * accessibility, layer contents and the main-thread guard. Each test builds a small tree of views
 * in memory, changes it and asks it directly, mostly without a window. The fixture makes the
 * test's own thread the main one, which the view calls require; the last test leaves that thread
 * on purpose to see them refuse.
 */
#include "Button.h"
#include "Layer.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "ScrollView.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using ui::Point;
using ui::Rect;
using ui::View;

namespace {

class UiViewTest : public ui_test::UiTest {};

TEST_F(UiViewTest, RectangleHoldsItsLeftAndTopEdgesOnly) {
  // The right edge lies at 10 + 30 = 40 and the bottom edge at 20 + 40 = 60; both are outside, so
  // two rectangles that touch never both claim a point.
  const Rect rect{10, 20, 30, 40};
  const struct {
    Point point;
    bool inside;
  } cases[] = {{{10, 20}, true},   {{39.9, 59.9}, true}, {{40, 30}, false}, {{20, 60}, false},
               {{9.9, 30}, false}, {{20, 19.9}, false},  {{25, 40}, true}};
  for (const auto& test : cases) {
    EXPECT_EQ(ui::contains(rect, test.point), test.inside) << test.point.x << "," << test.point.y;
  }
  // With no width or height the left and right edges coincide, so even the origin is outside.
  EXPECT_FALSE(ui::contains(Rect{0, 0, 0, 0}, {0, 0}));
}

TEST_F(UiViewTest, HitTestFindsTheDeepestVisibleViewThatTakesTouches) {
  // Frames are relative to the parent. inner sits at 10,10 in a panel at 10,10, so it covers 20 to
  // 70 in root coordinates: 20,20 hits it, while 70,70 falls through to the panel.
  auto root = std::make_shared<View>(Rect{0, 0, 400, 300});
  auto panel = std::make_shared<View>(Rect{10, 10, 200, 200});
  auto inner = std::make_shared<View>(Rect{10, 10, 50, 50});
  auto hidden = std::make_shared<View>(Rect{100, 10, 50, 50});
  auto disabled = std::make_shared<ui::Button>(Rect{10, 100, 50, 50});
  auto inert = std::make_shared<View>(Rect{100, 100, 50, 50});
  auto clear = std::make_shared<View>(Rect{150, 150, 40, 40});
  auto scroll = std::make_shared<ui::ScrollView>(Rect{220, 10, 100, 100});
  auto scrolled = std::make_shared<View>(Rect{0, 100, 100, 100});
  auto overlap = std::make_shared<View>(Rect{300, 200, 50, 50});
  auto top = std::make_shared<View>(Rect{320, 220, 50, 50});
  root->addSubview(panel);
  panel->addSubview(inner);
  panel->addSubview(hidden);
  panel->addSubview(disabled);
  panel->addSubview(inert);
  panel->addSubview(clear);
  root->addSubview(scroll);
  scroll->addSubview(scrolled);
  root->addSubview(overlap);
  root->addSubview(top);
  // These four views are each barred from touches in a different way. A point over one of them
  // must go to the panel behind, not be lost.
  hidden->setHidden(true);
  disabled->setEnabled(false);
  inert->setUserInteractionEnabled(false);
  clear->setAlpha(0);
  scroll->setContentSize({100, 300});
  // The offset moves the content up by 100, so scrolled, placed at y 100, now fills the visible
  // part. The root point 250,20 is 30,10 in the scroll view, 30,110 in its content and 30,10 in
  // scrolled.
  scroll->setContentOffset({0, 100});

  const struct {
    Point point;
    View* expected;
  } cases[] = {
      {{25, 25}, inner.get()},  {{20, 20}, inner.get()},     {{70, 70}, panel.get()},   {{120, 30}, panel.get()},
      {{30, 120}, panel.get()}, {{120, 120}, panel.get()},   {{170, 170}, panel.get()}, {{250, 20}, scrolled.get()},
      {{330, 230}, top.get()},  {{305, 205}, overlap.get()}, {{399, 299}, root.get()},  {{400, 300}, nullptr},
      {{-1, 5}, nullptr},
  };
  // Where overlap and top cover the same point, as at 330,230, the subview added later wins;
  // 305,205 lies in overlap alone.
  for (const auto& test : cases) {
    EXPECT_EQ(root->hitTest(test.point), test.expected) << test.point.x << "," << test.point.y;
  }
}

TEST_F(UiViewTest, ConversionsFollowFramesAndScrollOffsets) {
  auto root = std::make_shared<View>(Rect{0, 0, 400, 300});
  auto scroll = std::make_shared<ui::ScrollView>(Rect{50, 40, 100, 100});
  auto child = std::make_shared<View>(Rect{10, 200, 20, 20});
  root->addSubview(scroll);
  scroll->addSubview(child);
  scroll->setContentSize({100, 400});
  scroll->setContentOffset({0, 150});
  // Up the tree: 5,5 plus the child's origin 10,200 gives 15,205; less the offset 0,150 gives
  // 15,55; plus the scroll view's origin 50,40 gives 65,95. The next line runs the same steps
  // backwards.
  EXPECT_EQ(child->convertToWindow({5, 5}), (Point{65, 95}));
  EXPECT_EQ(child->convertFromWindow({65, 95}), (Point{5, 5}));
  // The scroll view's own coordinates are those of its content, so its offset is not subtracted
  // here.
  EXPECT_EQ(child->convertRect({0, 0, 20, 20}, scroll.get()), (Rect{10, 200, 20, 20}));
}

// A view that counts the changes of the tint in force.
class TintWatcher : public View {
 public:
  void tintColorDidChange() override { ++changes; }
  int changes = 0;
};

TEST_F(UiViewTest, TintIsInheritedUntilAViewSetsItsOwn) {
  auto root = std::make_shared<View>();
  auto middle = std::make_shared<TintWatcher>();
  auto leaf = std::make_shared<TintWatcher>();
  auto own = std::make_shared<TintWatcher>();
  root->addSubview(middle);
  middle->addSubview(leaf);
  middle->addSubview(own);
  own->setTintColor(ui::Color::black());
  EXPECT_FALSE(leaf->tintColor().has_value());
  // Building the tree and setting own's tint may already have notified the watchers, so only the
  // differences from here on count.
  const int middleBefore = middle->changes;
  const int leafBefore = leaf->changes;
  const int ownBefore = own->changes;

  root->setTintColor(ui::Color{1, 0, 0, 1});
  EXPECT_EQ(leaf->tintColor(), (ui::Color{1, 0, 0, 1}));
  EXPECT_EQ(own->tintColor(), ui::Color::black());
  EXPECT_EQ(middle->changes, middleBefore + 1);
  EXPECT_EQ(leaf->changes, leafBefore + 1);
  // own keeps black whatever its ancestors do, so its tint in force did not change and it is not
  // told.
  EXPECT_EQ(own->changes, ownBefore);

  // Moving into a tinted tree changes the tint in force too.
  auto newcomer = std::make_shared<TintWatcher>();
  root->addSubview(newcomer);
  // It had no tint before it was added and has red after, which makes one change.
  EXPECT_EQ(newcomer->changes, 1);
  EXPECT_EQ(newcomer->tintColor(), (ui::Color{1, 0, 0, 1}));
}

TEST_F(UiViewTest, CustomDrawingRunsOncePerRequestedRedraw) {
  auto badge = std::make_shared<ui_test::TestBadge>();
  badge->setFrame({0, 0, 40, 20});
  // Taken after setFrame, so requests that the new frame caused do not disturb the count below.
  const int requests = badge->redrawRequests();
  badge->displayIfNeeded();
  // TestBadge::draw issues five commands: colour, width, move, line and stroke. The line is at
  // index 3 and ends at x 0 + 40.
  ASSERT_EQ(badge->drawing().commands().size(), 5u);
  EXPECT_EQ(badge->drawing().commands()[4].op, ui::Canvas::Op::kStroke);
  EXPECT_EQ(badge->drawing().commands()[3].values[0], 40);

  badge->displayIfNeeded();
  EXPECT_EQ(badge->drawing().commands().size(), 5u) << "no request, no new drawing";
  badge->setNeedsDisplay();
  badge->setNeedsDisplay();
  // Both requests are counted, yet the single displayIfNeeded below serves them together.
  EXPECT_EQ(badge->redrawRequests(), requests + 2);
  badge->displayIfNeeded();
  EXPECT_EQ(badge->drawing().commands().size(), 5u) << "a redraw starts from a fresh canvas";
}

TEST_F(UiViewTest, AccessibilityLayoutChangePostsWithTheViewAsSender) {
  auto view = std::make_shared<View>();
  const void* sender = nullptr;
  int posts = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.observe(this, ui::accessibility::kLayoutChangedNotification, nullptr, [&](const platform::Notification& note) {
    sender = note.sender;
    ++posts;
  });
  view->postAccessibilityLayoutChanged();
  // The lambda refers to locals of this test while the centre is shared, so the observer must go
  // before they do.
  center.removeAll(this);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(sender, view.get());

  auto button = std::make_shared<ui::Button>();
  EXPECT_EQ(button->accessibilityTraits(), ui::accessibility::kTraitButton);
  button->setEnabled(false);
  button->setSelected(true);
  // Traits are bit flags: state adds to the button's own trait instead of replacing it.
  EXPECT_EQ(button->accessibilityTraits(),
            ui::accessibility::kTraitButton | ui::accessibility::kTraitNotEnabled | ui::accessibility::kTraitSelected);
}

TEST_F(UiViewTest, LayerContentsStayWhenTheProducerReusesItsBuffer) {
  std::vector<uint8_t> frame(4 * 2 * 3, 10);
  auto layer = std::make_shared<ui::Layer>();
  // A row of 4 pixels takes 4 * 3 = 12 bytes. copy is what detaches the image from frame; an image
  // sharing that buffer would show 99 after the fill.
  layer->setContents(platform::RgbImage::copy(frame, 4, 2, 12));
  std::fill(frame.begin(), frame.end(), 99);
  const auto shown = layer->currentContents();
  ASSERT_TRUE(shown);
  // The last byte of the picture, at 12 + 11 = 23 of 24.
  EXPECT_EQ(shown->row(1)[11], 10);
}

TEST_F(UiViewTest, LayersStackInTheirViewAndLeaveTheirParent) {
  auto view = std::make_shared<View>(Rect{0, 0, 100, 100});
  auto below = std::make_shared<ui::Layer>();
  auto above = std::make_shared<ui::Layer>();
  below->setZPosition(-1);
  view->layer().addSublayer(below);
  view->layer().addSublayer(above);
  ASSERT_EQ(view->layer().sublayers().size(), 2u);
  below->removeFromSuperlayer();
  EXPECT_EQ(view->layer().sublayers().size(), 1u);
  // Removal has to clear both sides: the parent's list and the child's link back to it.
  EXPECT_EQ(below->superlayer(), nullptr);
  EXPECT_EQ(above->superlayer(), &view->layer());
}

TEST_F(UiViewTest, CallsOffTheMainThreadAreCaught) {
  auto label = std::make_shared<ui::Label>();
  auto layer = std::make_shared<ui::Layer>();
  std::vector<std::string> caught;
  std::thread other([&] {
    const std::function<void()> calls[] = {
        [&] { label->setText("x"); },
        [&] {
          label->setFrame({0, 0, 1, 1});
        },
        [&] { layer->setContents(std::nullopt); },
        [&] { std::make_shared<View>(); },
    };
    // Each call has its own try, so one throw does not skip the rest, and none escapes the thread
    // function, which would terminate the process.
    for (const auto& call : calls) {
      try {
        call();
      } catch (const ui::WrongThreadError& error) {
        caught.push_back(error.what());
      }
    }
  });
  // caught has no lock; joining first is what makes reading it here well defined.
  other.join();
  ASSERT_EQ(caught.size(), 4u);
  EXPECT_EQ(caught[0], "Label::setText called off the main thread");
  // The thread check comes before the change, so the refused text never reached the label.
  EXPECT_TRUE(label->text().empty());
}

}  // namespace
