/*
 * Checks that the call button picks its image from its three flags together with the highlighted
 * and disabled states, that a changed flag causes one layout, and that the rendered colours match.
 * The fixture creates the button through the layout loader, as a screen's layout would, while the
 * layout count uses a subclass built directly. The tests set flags, let the layout happen, then
 * read the state, the image or a screenshot.
 */
#include "CallButton.h"
#include "LayoutLoader.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace state = ui::control_state;

// Counts its layouts, to show which flag changes lay it out again.
class CountingCallButton : public CallButton {
 public:
  using CallButton::CallButton;
  void layoutSubviews() override {
    ++layouts;
    CallButton::layoutSubviews();
  }
  int layouts = 0;
};

class CallButtonTest : public screens_test::ScreenTest {
 protected:
  CallButtonTest() {
    // Must come before loadText(), which has to know the "CallButton" kind to build one.
    CallButton::registerLayoutKind();
    auto objects = ui::LayoutLoader::loadText(R"({"objects": [{"kind": "CallButton", "frame": [0, 0, 160, 160]}]})",
                                              "test", nullptr);
    // The cast gives null for any other kind of object, which the tests catch with
    // ASSERT_TRUE(button).
    button = std::dynamic_pointer_cast<CallButton>(objects.at(0));
  }

  std::shared_ptr<CallButton> button;
};

// One row of the table: the five inputs, and the image file expected for them.
struct ImageCase {
  bool called, canCall, online, highlighted, enabled;
  const char* image;
};

TEST_F(CallButtonTest, ImageFollowsTheFlagsAndTheBaseState) {
  ASSERT_TRUE(button);
  const ImageCase cases[] = {
      {false, false, false, false, true, "welcome_offline.png"},
      {false, false, false, false, false, "welcome_offline.png"},
      {false, false, false, true, true, "welcome_offline_focused.png"},
      {false, false, true, false, true, "welcome_offline.png"},
      {false, false, true, false, false, "welcome_offline.png"},
      {false, false, true, true, true, "welcome_offline_focused.png"},
      {false, true, true, false, true, "welcome_online.png"},
      {false, true, true, true, true, "welcome_online_focused.png"},
      {true, false, true, false, true, "welcome_called.png"},
      {true, true, true, false, true, "welcome_called.png"},
      {true, false, true, true, true, "welcome_called_focused.png"},
      {true, true, true, true, true, "welcome_called_focused.png"},
      // Combinations without an image of their own fall back to the normal one.
      {true, false, false, false, true, "welcome_offline.png"},
      {true, true, false, true, true, "welcome_offline.png"},
      {false, true, false, false, true, "welcome_offline.png"},
      {false, true, true, false, false, "welcome_offline.png"},
  };
  // One button goes through all the rows, so each row sets all five inputs and nothing is left
  // over from the row before.
  for (const auto& item : cases) {
    button->setCalled(item.called);
    button->setCanCall(item.canCall);
    button->setOnline(item.online);
    button->setHighlighted(item.highlighted);
    button->setEnabled(item.enabled);
    button->layoutIfNeeded();
    // The custom state must hold exactly the bits of the flags that are set, also in rows where
    // the image falls back to the normal one.
    const uint64_t custom = (item.called ? CallButton::kCalledState : 0) |
                            (item.canCall ? CallButton::kCanCallState : 0) |
                            (item.online ? CallButton::kOnlineState : 0);
    SCOPED_TRACE(item.image + std::string(" called ") + std::to_string(item.called) + " canCall " +
                 std::to_string(item.canCall) + " online " + std::to_string(item.online) + " highlighted " +
                 std::to_string(item.highlighted) + " enabled " + std::to_string(item.enabled));
    EXPECT_EQ(button->customState(), custom);
    // Highlighted and disabled share the state word with the custom bits, so they are masked out
    // before comparing.
    EXPECT_EQ(button->state() & ~(state::kHighlighted | state::kDisabled), custom);
    ASSERT_TRUE(button->currentImage());
    EXPECT_EQ(button->currentImage()->name(), item.image);
    // A matching name does not show that the picture was loaded; this does.
    EXPECT_TRUE(button->currentImage()->hasPixels());
  }
}

// Layouts run 1 for going online, still 1 after three calls that repeat the current values, 3
// after two real changes, and 4 for going offline.
TEST_F(CallButtonTest, ChangedFlagsLayOutAtOnceAndUnchangedOnesDoNot) {
  CountingCallButton counting;
  counting.setOnline(true);
  EXPECT_EQ(counting.layouts, 1);
  counting.setOnline(true);
  counting.setCalled(false);
  counting.setCanCall(false);
  EXPECT_EQ(counting.layouts, 1);
  counting.setCanCall(true);
  counting.setCalled(true);
  EXPECT_EQ(counting.layouts, 3);
  counting.setOnline(false);
  EXPECT_EQ(counting.layouts, 4);
  // Going offline clears its own bit and leaves the other two.
  EXPECT_EQ(counting.customState(), CallButton::kCalledState | CallButton::kCanCallState);
}

TEST_F(CallButtonTest, ScreenshotsOfEachLook) {
  ASSERT_TRUE(button);
  root->view().addSubview(button);
  struct Look {
    const char* name;
    bool called, canCall, online, highlighted;
    // The colour expected inside the disc, compared with a tolerance of 12 a channel.
    screens_test::MeanColour disc;
  };
  const Look looks[] = {
      {"call_button_offline", false, false, false, false, {42, 120, 180}},
      {"call_button_online", false, true, true, false, {30, 150, 60}},
      {"call_button_called", true, true, true, false, {200, 60, 30}},
      {"call_button_highlighted", false, true, true, true, {70, 200, 100}},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.name);
    button->setCalled(look.called);
    button->setCanCall(look.canCall);
    button->setOnline(look.online);
    button->setHighlighted(look.highlighted);
    settle();
    const auto image = screenshot(look.name);
    EXPECT_EQ(image.width(), window->bounds().width);
    EXPECT_EQ(image.height(), window->bounds().height);
    // Inside the disc, clear of the white ring and the handset.
    const auto disc = screens_test::meanColour(image, {20, 70, 6, 20});
    EXPECT_NEAR(disc.red, look.disc.red, 12);
    EXPECT_NEAR(disc.green, look.disc.green, 12);
    EXPECT_NEAR(disc.blue, look.disc.blue, 12);
    // Outside the disc, the screen under the button shows: its image is transparent there.
    const ui::Rect frame = button->frame();
    const auto corner = screens_test::meanColour(image, {frame.x + 2, frame.y + 2, 6, 6});
    // With that frame, this sample starts at y 164, just below the button, and the corner sample
    // at y 2. The tolerance of 2 allows hardly any tint from the image.
    const auto screen = screens_test::meanColour(image, {frame.x + 2, frame.y + frame.height + 4, 6, 6});
    EXPECT_NEAR(corner.red, screen.red, 2);
    EXPECT_NEAR(corner.green, screen.green, 2);
    EXPECT_NEAR(corner.blue, screen.blue, 2);
  }
}

}  // namespace
