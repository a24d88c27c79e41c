/*
 * Checks the photo button as a layout creates it: the image and state bits for each pair of
 * waiting and highlighted, which changes ask for a new layout, and the colours that reach the
 * screen. loadButton leaves the button on the root view with its layout done, so a later layout
 * request comes from the test's own calls.
 */
#include "LayoutLoader.h"
#include "PhotoButton.h"
#include "ScreenTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class PhotoButtonTest : public screens_test::ScreenTest {
 protected:
  // A photo button made by a layout, as the in-call screen gets it, on the root screen.
  std::shared_ptr<PhotoButton> loadButton() {
    // Comes before the loading, since the loader has to know the kind when it meets "PhotoButton"
    // in the text.
    PhotoButton::registerLayoutKind();
    auto objects = ui::LayoutLoader::loadText(
        R"({"objects": [{"kind": "PhotoButton", "frame": [252, 128, 64, 64]}]})", "inline", nullptr);
    auto button = std::dynamic_pointer_cast<PhotoButton>(objects.at(0));
    root->view().addSubview(button);
    settle();
    return button;
  }
};

TEST_F(PhotoButtonTest, EachStateShowsItsCameraImage) {
  auto button = loadButton();
  ASSERT_NE(button, nullptr);
  // The state is a set of bits: 0x1 for highlighted and 0x10000 for waiting, so both together give
  // 0x10001.
  const struct {
    bool waiting;
    bool highlighted;
    uint64_t state;
    std::string image;
  } cases[] = {
      {false, false, 0, "camera_photo.png"},
      {false, true, 0x1, "camera_photo_focused.png"},
      {true, false, 0x10000, "camera_photo_full.png"},
      {true, true, 0x10001, "camera_photo_full_focused.png"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.image);
    button->setWaiting(test.waiting);
    button->setHighlighted(test.highlighted);
    settle();
    EXPECT_EQ(button->waiting(), test.waiting);
    EXPECT_EQ(button->state(), test.state);
    ASSERT_NE(button->currentImage(), nullptr);
    EXPECT_EQ(button->currentImage()->name(), test.image);
    EXPECT_TRUE(button->currentImage()->hasPixels()) << "a bundle image";
  }
}

TEST_F(PhotoButtonTest, OnlyAChangeOfWaitingLaysTheButtonOutAgain) {
  auto button = loadButton();
  // The button is not waiting yet, so this sets the value it already has and the finished layout
  // stands.
  button->setWaiting(false);
  EXPECT_FALSE(button->needsLayout());
  button->setWaiting(true);
  EXPECT_TRUE(button->needsLayout());
  // Carries out the requested layout; otherwise the flag would still be set and the last check
  // would fail whatever the second call did.
  settle();
  button->setWaiting(true);
  EXPECT_FALSE(button->needsLayout());
}

TEST_F(PhotoButtonTest, Screenshot) {
  root->view().setBackgroundColor(ui::Color::black());
  auto button = loadButton();
  // Loaded directly because loadButton's frame is fixed; this one lies 100 points further right.
  // It relies on loadButton having registered the kind.
  auto full = std::dynamic_pointer_cast<PhotoButton>(
      ui::LayoutLoader::loadText(R"({"objects": [{"kind": "PhotoButton", "frame": [352, 128, 64, 64]}]})", "inline",
                                 nullptr)
          .at(0));
  root->view().addSubview(full);
  full->setWaiting(true);
  settle();
  const auto image = screenshot("photo_buttons");
  const ui::Rect screen = ui::Window::screenBounds();
  // One pixel to a point, so the frames' numbers can be used directly as places in the image.
  ASSERT_EQ(image.width(), screen.width);
  ASSERT_EQ(image.height(), screen.height);
  // The lens centre is yellow only while waiting.
  const auto idleLens = screens_test::meanColour(image, {252 + 30, 128 + 32, 4, 4});
  // A patch of 4 x 4 at (382, 160), by the middle of the 64-point button. Yellow shows as much red
  // with little blue.
  const auto fullLens = screens_test::meanColour(image, {352 + 30, 128 + 32, 4, 4});
  EXPECT_GT(fullLens.red, 200);
  EXPECT_LT(fullLens.blue, 80);
  EXPECT_LT(idleLens.red, 100);
  EXPECT_GT(idleLens.blue, 100);
  const auto body = screens_test::meanColour(image, {252 + 16, 128 + 24, 4, 4});
  EXPECT_GT(body.red, 200) << "the white camera body";
}

}  // namespace
