/*
 * Exercises the interface controls as a user or a controller would: looks that follow state, text
 * entry, focus and keyboard, segments, scrolling and zooming. Where a window is needed, the
 * controls are put into a controller's view, and touches or typing go through the window or a
 * driver. Work that waits for the main loop, such as layout and the keyboard's appearance, is seen
 * only after turn(). Delegates and actions count what they are told, so that missing and surplus
 * calls both show.
 */
#include "LogCapture.h"
#include "NotificationCenter.h"
#include "ScrollView.h"
#include "SegmentedControl.h"
#include "TextField.h"
#include "UiTestSupport.h"
#include "Utf16Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ui::Rect;

namespace {

class UiControlTest : public ui_test::UiTest {};

// A button whose look follows flags kept as custom state bits, recomputed in its setter.
class FlagButton : public ui::Button {
 public:
  // Adds the custom bits to the base state, so an image is looked up by both together: flags
  // 0x60000 on a highlighted button give 0x60001.
  uint64_t state() const override { return Button::state() | custom; }
  void setFlags(uint64_t bits) {
    const uint64_t before = custom;
    custom = bits;
    // Lays out directly, and only if the bits changed; a highlight or enable change still needs a
    // layout from elsewhere.
    if (custom != before) layoutSubviews();
  }

 private:
  uint64_t custom = 0;
};

TEST_F(UiControlTest, ButtonShowsTheImageOfItsExactStateElseTheNormalOne) {
  auto button = std::make_shared<FlagButton>();
  button->setImage(ui::Image::named("offline.png"));
  button->setImage(ui::Image::named("offline_focused.png"), ui::control_state::kHighlighted);
  button->setImage(ui::Image::named("online.png"), 0x60000);
  button->setImage(ui::Image::named("online_focused.png"), 0x60001);
  button->setImage(ui::Image::named("called.png"), 0x50000);
  // Highlighted with 0x50000 gives 0x50001, which has no image, and falls back to the normal
  // "offline.png" rather than to "called.png". Disabling changes the state too, so 0x60000 then
  // finds no exact match either.
  const struct {
    uint64_t flags;
    bool highlighted;
    bool enabled;
    const char* image;
  } cases[] = {
      {0, false, true, "offline.png"},       {0, true, true, "offline_focused.png"},
      {0x60000, false, true, "online.png"},  {0x60000, true, true, "online_focused.png"},
      {0x50000, false, true, "called.png"},  {0x50000, true, true, "offline.png"},
      {0x10000, false, true, "offline.png"}, {0x60000, false, false, "offline.png"},
  };
  for (const auto& test : cases) {
    button->setEnabled(test.enabled);
    button->setHighlighted(test.highlighted);
    button->setFlags(test.flags);
    // Needed where the flags repeat, as in the first two cases: setFlags then does nothing, and
    // the highlight shows only through this layout.
    button->layoutIfNeeded();
    ASSERT_TRUE(button->currentImage());
    EXPECT_EQ(button->currentImage()->name(), test.image) << std::hex << test.flags << " " << test.highlighted;
  }
}

TEST_F(UiControlTest, ButtonImageFollowsItsStateAtTheNextLayout) {
  auto controller = std::make_shared<ui::ViewController>();
  auto window = showWindow(controller);
  auto button = std::make_shared<ui::Button>(Rect{10, 10, 50, 50});
  button->setImage(ui::Image::named("normal.png"));
  button->setImage(ui::Image::named("pressed.png"), ui::control_state::kHighlighted);
  controller->view().addSubview(button);
  turn();
  ASSERT_EQ(button->currentImage()->name(), "normal.png");

  window->touchBegan({20, 20});
  EXPECT_EQ(button->currentImage()->name(), "normal.png") << "chosen at layout, not at the change";
  turn();
  EXPECT_EQ(button->currentImage()->name(), "pressed.png");
  window->touchEnded({20, 20});
  turn();
  EXPECT_EQ(button->currentImage()->name(), "normal.png");
}

TEST_F(UiControlTest, TextLengthsCountUtf16Units) {
  // A four-byte character takes a surrogate pair, hence 2; bytes that form no complete character
  // count 1 each, so the truncated "\xF0\x9F" also gives 2.
  const struct {
    const char* text;
    size_t units;
  } cases[] = {{"", 0},     {"abc", 3},      {"\xC3\xA9", 1}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2},
               {"\xFF", 1}, {"\xF0\x9F", 2}, {"a\xC3", 2}};
  for (const auto& test : cases) EXPECT_EQ(ui::utf16Length(test.text), test.units) << test.text;
}

// Lets the field hold at most five UTF-16 units, a line feed always through.
class FiveUnits : public ui::TextFieldDelegate {
 public:
  bool shouldChangeCharacters(ui::TextField& field, ui::Utf16Range range, const std::string& replacement) override {
    const size_t length = ui::utf16Length(field.text());
    if (range.location + range.length > length) return false;
    if (replacement == "\n") return true;
    // The length after the change decides: with "ABCD" in the field an emoji gives 4 - 0 + 2 = 6
    // and is refused, while after "ABC" it gives 5 and passes.
    return length - range.length + ui::utf16Length(replacement) < 6;
  }
  bool shouldReturn(ui::TextField&) override {
    ++returns;
    return true;
  }
  int returns = 0;
};

TEST_F(UiControlTest, TypingGoesThroughTheShouldChangeHook) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  // A refused character is dropped and typing goes on, so the line feed after "ABCDEF" still
  // returns once; the line feeds are not stored in the text.
  const struct {
    std::string typed;
    std::string kept;
    int returns;
  } cases[] = {
      {"ABCDEF", "ABCDE", 0},
      {"ABCDEF\n", "ABCDE", 1},
      {"ABC" + emoji, "ABC" + emoji, 0},
      {"ABCD" + emoji, "ABCD", 0},
      {"ABC" + emoji + "D", "ABC" + emoji, 0},
      {"\n\n", "", 2},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 0},
  };
  auto controller = std::make_shared<ui::ViewController>();
  auto window = showWindow(controller);
  auto driver = driverFor(*window);
  for (const auto& test : cases) {
    auto field = std::make_shared<ui::TextField>(Rect{10, 10, 100, 30});
    FiveUnits hook;
    field->setDelegate(&hook);
    int exits = 0;
    field->addAction(ui::control_event::kEditingDidEndOnExit, "exit", [&](ui::Control&, const ui::Event*) { ++exits; });
    controller->view().addSubview(field);
    driver.type(*field, test.typed);
    EXPECT_EQ(field->text(), test.kept) << test.typed;
    EXPECT_EQ(hook.returns, test.returns) << test.typed;
    EXPECT_EQ(exits, test.returns) << test.typed;
    field->removeFromSuperview();
  }
}

TEST_F(UiControlTest, KeyboardFollowsTheFirstResponderWithItsEndFrame) {
  auto controller = std::make_shared<ui::ViewController>();
  auto window = showWindow(controller);
  auto first = std::make_shared<ui::TextField>(Rect{10, 10, 100, 30});
  auto second = std::make_shared<ui::TextField>(Rect{10, 50, 100, 30});
  auto label = std::make_shared<ui::Label>(Rect{10, 90, 100, 30});
  controller->view().addSubview(first);
  controller->view().addSubview(second);
  controller->view().addSubview(label);
  std::vector<std::pair<std::string, Rect>> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {platform::notifications::kKeyboardDidShow, platform::notifications::kKeyboardWillHide}) {
    // Keeps name and end frame together, in order of arrival; any_cast throws if the entry is not
    // a Rect.
    center.observe(this, name, nullptr, [&posted](const platform::Notification& note) {
      posted.emplace_back(note.name, std::any_cast<Rect>(note.userInfo.at(platform::notifications::kKeyboardFrameEnd)));
    });
  }

  ASSERT_TRUE(first->becomeFirstResponder());
  EXPECT_TRUE(posted.empty()) << "shown once its animation ends";
  turn();
  ASSERT_EQ(posted.size(), 1u);
  // The shown keyboard ends at 104 + 216 = 320, and the hidden one starts at 320, just below it.
  EXPECT_EQ(posted[0], std::make_pair(std::string(platform::notifications::kKeyboardDidShow), Rect{0, 104, 568, 216}));

  ASSERT_TRUE(second->becomeFirstResponder());
  turn();
  EXPECT_EQ(posted.size(), 1u) << "the keyboard stays up between fields";
  EXPECT_FALSE(first->isFirstResponder());
  EXPECT_TRUE(second->isFirstResponder());

  // Hiding is posted at once, with no turn of the loop, unlike showing.
  second->resignFirstResponder();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1], std::make_pair(std::string(platform::notifications::kKeyboardWillHide), Rect{0, 320, 568, 216}));

  // Shown and hidden within one turn: only the hiding is told.
  first->becomeFirstResponder();
  // Giving up focus before the loop turns cancels the pending show, so the count rises by one, to
  // 3.
  first->resignFirstResponder();
  turn();
  EXPECT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[2].first, platform::notifications::kKeyboardWillHide);

  EXPECT_FALSE(label->becomeFirstResponder());
  auto loose = std::make_shared<ui::TextField>();
  EXPECT_FALSE(loose->becomeFirstResponder()) << "not in a window";
  center.removeAll(this);
}

TEST_F(UiControlTest, SegmentsSendValueChangedOnlyWhenTheUserSelects) {
  auto controller = std::make_shared<ui::ViewController>();
  auto window = showWindow(controller);
  auto segments = std::make_shared<ui::SegmentedControl>(Rect{0, 0, 200, 30});
  controller->view().addSubview(segments);
  segments->setSegments({"Phone", "Login"});
  int changes = 0;
  segments->addAction(ui::control_event::kValueChanged, "changed", [&](ui::Control&, const ui::Event*) { ++changes; });

  // A selection made by code sends no event; an index beyond the two segments clears the
  // selection.
  segments->setSelectedSegmentIndex(1);
  EXPECT_EQ(changes, 0);
  segments->setSelectedSegmentIndex(5);
  EXPECT_EQ(segments->selectedSegmentIndex(), ui::SegmentedControl::kNoSegment);
  segments->setTitle("ignored", 7);
  EXPECT_EQ(segments->titleForSegment(7), "");

  auto driver = driverFor(*window);
  // Two segments share 200 units, so x = 150 hits the second and x = 50 the first; each tap
  // changes the selection and sends one event.
  driver.tapAt({150, 15});
  EXPECT_EQ(segments->selectedSegmentIndex(), 1);
  driver.tapAt({50, 15});
  EXPECT_EQ(segments->selectedSegmentIndex(), 0);
  EXPECT_EQ(changes, 2);
}

TEST_F(UiControlTest, ScrollRectToVisibleMovesTheLeastWithinTheContentAndInsets) {
  // The bottom inset leaves 50 of the 100 units visible: a rect ending at 90 needs offset 90 - 50
  // = 40. The offset stops at 400 + 50 - 100 = 350, a rect taller than the visible part is shown
  // from its top, and one already in view moves nothing.
  const struct {
    double startOffset;
    Rect rect;
    double offset;
  } cases[] = {
      {0, {0, 20, 10, 10}, 0}, {0, {0, 80, 10, 10}, 40},    {0, {0, 380, 10, 20}, 350},   {0, {0, 390, 10, 50}, 350},
      {200, {0, 0, 1, 1}, 0},  {0, {0, 100, 10, 200}, 100}, {100, {0, 120, 10, 10}, 100},
  };
  for (const auto& test : cases) {
    auto scroll = std::make_shared<ui::ScrollView>(Rect{0, 0, 100, 100});
    scroll->setContentSize({100, 400});
    scroll->setContentInset({0, 0, 50, 0});
    scroll->setContentOffset({0, test.startOffset});
    scroll->scrollRectToVisible(test.rect, true);
    EXPECT_EQ(scroll->contentOffset().y, test.offset) << test.rect.y << "+" << test.rect.height;
  }
}

// The zooming content of a scroll view, counting its zoom calls.
class ZoomContent : public ui::ScrollViewDelegate {
 public:
  ui::View* viewForZooming(ui::ScrollView&) override { return content.get(); }
  void scrollViewDidZoom(ui::ScrollView&) override { ++zooms; }
  std::shared_ptr<ui::View> content = std::make_shared<ui::View>(Rect{0, 0, 1190, 5084});
  int zooms = 0;
};

TEST_F(UiControlTest, ZoomScalesMustBeFiniteAndPositive) {
  testing_support::LogCapture log;
  auto scroll = std::make_shared<ui::ScrollView>(Rect{0, 0, 595, 300});
  ZoomContent zoom;
  scroll->setDelegate(&zoom);
  scroll->addSubview(zoom.content);
  // Each of the five values goes to three setters, so 15 refusals are logged, and neither the
  // scale nor the delegate notices.
  const double refused[] = {0, -1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            595.0 / 0.0};
  for (double value : refused) {
    EXPECT_FALSE(scroll->setMinimumZoomScale(value)) << value;
    EXPECT_FALSE(scroll->setMaximumZoomScale(value)) << value;
    EXPECT_FALSE(scroll->setZoomScale(value)) << value;
  }
  EXPECT_EQ(log.countStartingWith("ScrollView: refused "), 3 * std::size(refused));
  EXPECT_EQ(scroll->zoomScale(), 1);
  EXPECT_EQ(zoom.zooms, 0);

  ASSERT_TRUE(scroll->setMinimumZoomScale(0.5f));
  ASSERT_TRUE(scroll->setMaximumZoomScale(1));
  // Values outside 0.5 to 1 are accepted but clamped, and the content size follows the kept scale:
  // 0.5 gives 595 by 2542.
  const struct {
    double asked;
    double kept;
  } cases[] = {{0.5, 0.5}, {5, 1}, {0.1, 0.5}, {0.75, 0.75}};
  for (const auto& test : cases) {
    ASSERT_TRUE(scroll->setZoomScale(test.asked));
    EXPECT_EQ(scroll->zoomScale(), test.kept);
    EXPECT_EQ(scroll->contentSize(), (ui::Size{1190 * test.kept, 5084 * test.kept}));
  }
  // Each of the four calls changed the scale, from 1 to 0.5, 1, 0.5 and 0.75, and told the
  // delegate once.
  EXPECT_EQ(zoom.zooms, 4);
}

}  // namespace
