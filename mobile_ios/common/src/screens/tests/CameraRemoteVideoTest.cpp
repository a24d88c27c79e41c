#include "CameraScreenTest.h"

#include "IVisioClient.h"
#include "VisioCodec.h"

#include <array>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using screens_test::CameraScreenTest;
using Rect = VisioCodec::Rect;

struct Colour {
  uint8_t red, green, blue;
};

// One colour per output position.
constexpr std::array<Colour, 4> kColours = {{{220, 40, 40}, {40, 200, 60}, {40, 80, 220}, {230, 200, 40}}};
constexpr size_t kFrameBytes = 320 * 240 * 3;

// On the 568 x 320 background: the main area, the side column's rows and the local camera's corner.
constexpr Rect kMain{0, 0, 462, 346};
constexpr Rect kLocalSmall{462, 240, 106, 80};
constexpr Rect kNone{0, 0, 0, 0};
constexpr Rect side(int32_t row) { return {462, row * 80, 106, 80}; }

std::vector<uint8_t> frameOf(Colour colour, size_t bytes = kFrameBytes) {
  std::vector<uint8_t> frame(bytes);
  for (size_t i = 0; i + 2 < bytes; i += 3) {
    frame[i] = colour.red;
    frame[i + 1] = colour.green;
    frame[i + 2] = colour.blue;
  }
  return frame;
}

ui::Rect toUi(const Rect& rect) {
  return {static_cast<double>(rect.x), static_cast<double>(rect.y), static_cast<double>(rect.width),
          static_cast<double>(rect.height)};
}

ui::Point centre(const Rect& rect) { return {rect.x + rect.width / 2.0, rect.y + rect.height / 2.0}; }

// The colour of the image's first pixel.
std::optional<std::array<uint8_t, 3>> firstPixel(const std::optional<platform::RgbImage>& image) {
  if (!image) return std::nullopt;
  const uint8_t* pixel = image->row(0);
  return std::array<uint8_t, 3>{pixel[0], pixel[1], pixel[2]};
}

std::array<uint8_t, 3> rgb(Colour colour) { return {colour.red, colour.green, colour.blue}; }

class CameraRemoteVideoTest : public CameraScreenTest {
 protected:
  CameraRemoteVideoTest() { codec().reset(); }

  static VisioCodec& codec() { return *VisioCodec::getInstance(); }

  void pushFrame(int output, const std::vector<uint8_t>& bytes) {
    LockableBuffer& buffer = visio.outputVideo(output);
    const LockableBufferData region = buffer.lock(bytes.size(), true);
    ASSERT_NE(region.data, nullptr);
    std::copy(bytes.begin(), bytes.end(), region.data);
    buffer.unlock(region);
  }

  // The preview for the local camera (0), the remote layers for 1 to 4.
  static ui::Layer* layerOf(const CameraViewController& screen, int position) {
    if (position == 0) return screen.vCameraLayer.get();
    return screen.m_inputLayers[position - 1].get();
  }

  // Makes exactly these remote positions active, as the bridge does, and has the screen lay out again.
  void activate(CameraViewController& screen, std::initializer_list<int> positions) {
    for (int p = 1; p < VisioCodec::kPositionCount; ++p) codec().setActive(p, false);
    for (int p : positions) codec().setActive(p, true);
    screen.updateVideoPreviews();
    settle();
  }

  // Every surface's rectangle in the table and its layer's frame, and which layers show.
  void expectSurfaces(const CameraViewController& screen, const std::array<Rect, 5>& rects,
                      const std::array<bool, 5>& shown) {
    for (int p = 0; p < VisioCodec::kPositionCount; ++p) {
      SCOPED_TRACE("position " + std::to_string(p));
      EXPECT_EQ(codec().getRect(p), rects[p]);
      const ui::Layer* layer = layerOf(screen, p);
      ASSERT_NE(layer, nullptr);
      EXPECT_EQ(layer->frame(), toUi(rects[p]));
      EXPECT_EQ(layer->isHidden(), !shown[p]);
    }
  }

  // Which position is large; -1 for none.
  static int largePosition() {
    for (int p = 0; p < VisioCodec::kPositionCount; ++p) {
      if (VisioCodec::getInstance()->isFullscreen(p)) return p;
    }
    return -1;
  }

  // Feeds one coloured frame to each of the outputs and waits until every one shows on its layer and its position
  // is active (the reader marks it after handing the frame over).
  void showFrames(CameraViewController& screen, std::initializer_list<int> outputs) {
    for (int output : outputs) pushFrame(output, frameOf(kColours[output]));
    ASSERT_TRUE(waitFor([&] {
      for (int output : outputs) {
        if (!screen.m_inputLayers[output] || !screen.m_inputLayers[output]->currentContents()) return false;
        if (!codec().isActive(output + 1)) return false;
      }
      return true;
    }));
  }

  // Lets the synthetic camera make its frames and waits until the preview shows the last. It makes one every 1/30 s
  // of the test's clock from its start, three in the 100 ms moved here; the preview shows the latest, so a shot
  // waits for the third (counter 2), however late the camera's thread runs.
  void showCamera(const CameraViewController& screen) {
    advance(100ms);
    ASSERT_NE(screen.vCameraLayer, nullptr);
    ASSERT_TRUE(waitFor([&] { return previewCounter(screen) == 2; }));
  }

  // Whether the region of the screenshot shows something other than black.
  static bool showsPicture(const platform::RgbImage& shot, const ui::Rect& region) {
    const screens_test::MeanColour mean = screens_test::meanColour(shot, region);
    return mean.red + mean.green + mean.blue > 30;
  }

  // The screenshot is of the window's size, and each output's layer shows its colour inside its rectangle.
  void checkScreenshot(const std::string& name, const CameraViewController& screen,
                       std::initializer_list<int> outputs) {
    const platform::RgbImage shot = screenshot(name);
    EXPECT_EQ(shot.width(), 568);
    EXPECT_EQ(shot.height(), 320);
    for (int output : outputs) {
      SCOPED_TRACE("output " + std::to_string(output));
      const ui::Rect frame = screen.m_inputLayers[output]->frame();
      // The side column carries the logo and the buttons over its thumbnails: there the layer's own picture is
      // checked.
      if (frame.x >= kMain.width) {
        EXPECT_EQ(firstPixel(screen.m_inputLayers[output]->currentContents()), rgb(kColours[output]));
        continue;
      }
      // A patch in the left half, clear of the buttons and the logo.
      const ui::Rect patch{frame.x + frame.width / 4 - 5, frame.y + frame.height / 2 - 5, 10, 10};
      const screens_test::MeanColour mean = screens_test::meanColour(shot, patch);
      EXPECT_NEAR(mean.red, kColours[output].red, 2);
      EXPECT_NEAR(mean.green, kColours[output].green, 2);
      EXPECT_NEAR(mean.blue, kColours[output].blue, 2);
    }
  }
};

TEST_F(CameraRemoteVideoTest, SurfacesAreLaidOutAsStackColumnOrGrid) {
  auto screen = openScreen();
  const std::array<bool, 5> none{true, false, false, false, false};
  const struct {
    std::string name;
    std::initializer_list<int> remotes;
    bool backCamera;
    int chosen;  // the user's large video, -1 for none
    std::array<Rect, 5> rects;
    std::array<bool, 5> shown;
  } cases[] = {
      {"no remote", {}, false, -1, {kLocalSmall, kNone, kNone, kNone, kNone}, none},
      {"one remote: stacked large",
       {2},
       false,
       -1,
       {kLocalSmall, side(0), kMain, side(1), side(2)},
       {true, false, true, false, false}},
      {"two remotes: half-width cells",
       {1, 2},
       false,
       -1,
       {kLocalSmall, Rect{0, 0, 231, 173}, Rect{231, 0, 231, 173}, Rect{231, 0, 231, 173}, Rect{231, 0, 231, 173}},
       {true, true, true, false, false}},
      {"three remotes: two cells and one centred below",
       {1, 3, 4},
       false,
       -1,
       {kLocalSmall, Rect{0, 0, 230, 173}, Rect{230, 0, 230, 173}, Rect{230, 0, 230, 173}, Rect{116, 173, 230, 173}},
       {true, true, false, true, true}},
      {"four remotes: two by two",
       {1, 2, 3, 4},
       false,
       -1,
       {kLocalSmall, Rect{0, 0, 230, 173}, Rect{230, 0, 230, 173}, Rect{0, 173, 230, 173}, Rect{230, 173, 230, 173}},
       {true, true, true, true, true}},
      {"four remotes, one chosen large: stacked",
       {1, 2, 3, 4},
       false,
       3,
       {kLocalSmall, side(0), side(1), kMain, side(2)},
       {true, true, true, true, true}},
      {"four remotes, back camera: the local camera large, the remotes in the column",
       {1, 2, 3, 4},
       true,
       -1,
       {kMain, side(0), side(1), side(2), side(3)},
       {true, true, true, true, true}},
      {"no remote, back camera: the local camera over the whole width",
       {},
       true,
       -1,
       {Rect{0, 0, 568, 426}, side(0), side(1), side(2), side(3)},
       none},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    screen->m_useFrontCamera = !test.backCamera;
    screen->m_sentVideoFullscreen = test.backCamera;
    codec().setManualFullscreen(0, false);
    if (test.chosen != -1) {
      for (int p : test.remotes) codec().setActive(p, true);
      screen->updateManuallyVideos(test.chosen, true);
      codec().setFullscreen(test.chosen, true);
    }
    activate(*screen, test.remotes);
    expectSurfaces(*screen, test.rects, test.shown);
  }
}

TEST_F(CameraRemoteVideoTest, FramesOfEachOutputReachTheirLayersAndActivateTheirPositions) {
  auto screen = openScreen();
  showFrames(*screen, {0, 1, 2, 3});
  for (int output = 0; output < 4; ++output) {
    SCOPED_TRACE("output " + std::to_string(output));
    EXPECT_TRUE(codec().isActive(output + 1));
    const auto contents = screen->m_inputLayers[output]->currentContents();
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->width(), 320);
    EXPECT_EQ(contents->height(), 240);
    EXPECT_EQ(firstPixel(contents), rgb(kColours[output]));
  }
  // Every output became active: the two by two grid, every layer shown.
  ASSERT_TRUE(waitFor([&] { return codec().getRect(4) == Rect{230, 173, 230, 173}; }));
  ASSERT_NE(layerOf(*screen, 0), nullptr);
  for (int p = 1; p < VisioCodec::kPositionCount; ++p) EXPECT_FALSE(layerOf(*screen, p)->isHidden()) << p;
}

TEST_F(CameraRemoteVideoTest, ANewRemoteVideoIsMadeActiveAndShownLarge) {
  auto screen = openScreen();
  showFrames(*screen, {2});
  ASSERT_TRUE(waitFor([&] { return codec().getRect(3) == kMain; }));
  EXPECT_TRUE(codec().isActive(3));
  EXPECT_EQ(largePosition(), 3);
  ASSERT_NE(layerOf(*screen, 0), nullptr);
  EXPECT_FALSE(layerOf(*screen, 3)->isHidden());
  EXPECT_EQ(layerOf(*screen, 0)->frame(), toUi(kLocalSmall));
}

TEST_F(CameraRemoteVideoTest, AFrameIsShownOnceWhileNoneIsPendingAndOnlyWhenWhole) {
  auto screen = openScreen();
  ASSERT_NE(screen->m_inputLayers[1], nullptr);
  ui::Layer& layer = *screen->m_inputLayers[1];
  std::vector<uint8_t> red = frameOf(kColours[0]);

  // The image owns its bytes: the reader may write its buffer again before the image shows.
  screen->receiveVideoBuffer(red.data(), red.size(), 1);
  const std::vector<uint8_t> green = frameOf(kColours[1]);
  std::copy(green.begin(), green.end(), red.begin());
  // A second frame while the first waits is dropped.
  screen->receiveVideoBuffer(green.data(), green.size(), 1);
  screen->updateAllImages();
  EXPECT_EQ(firstPixel(layer.currentContents()), rgb(kColours[0]));

  const struct {
    std::string name;
    size_t bytes;
    Colour colour;
    Colour shown;
  } cases[] = {
      {"one byte short: dropped", kFrameBytes - 1, kColours[2], kColours[0]},
      {"empty: dropped", 0, kColours[2], kColours[0]},
      {"whole: shown", kFrameBytes, kColours[3], kColours[3]},
      {"longer than the session's size: shown", kFrameBytes + 90, kColours[2], kColours[2]},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<uint8_t> frame = frameOf(test.colour, test.bytes);
    screen->receiveVideoBuffer(frame.data(), frame.size(), 1);
    screen->updateAllImages();
    EXPECT_EQ(firstPixel(layer.currentContents()), rgb(test.shown));
  }

  // Positions outside the four outputs are ignored.
  screen->receiveVideoBuffer(green.data(), green.size(), 4);
  screen->receiveVideoBuffer(green.data(), green.size(), -1);
  screen->setInputImage(4);
}

TEST_F(CameraRemoteVideoTest, ALongPressChoosesTheLargeVideo) {
  auto screen = openScreen();
  codec().setActive(0, true);
  activate(*screen, {1, 2});
  const struct {
    std::string name;
    ui::Point point;
    std::chrono::milliseconds hold;
    int large;
    int chosen;
  } steps[] = {
      {"on the second cell: it becomes large", centre(Rect{231, 0, 231, 173}), 600ms, 2, 2},
      {"on an empty row of the column: nothing", centre(side(2)), 600ms, 2, 2},
      {"a short press on the small one: nothing", centre(side(0)), 400ms, 2, 2},
      {"on the small one: it becomes large", centre(side(0)), 600ms, 1, 1},
      {"on the large one: back to the default, none", centre(kMain), 600ms, -1, -1},
      {"outside every video: nothing", {100, 300}, 600ms, -1, -1},
      {"on the local camera: it becomes large", centre(kLocalSmall), 600ms, 0, 0},
      {"on the local camera, large: back to the default", {100, 100}, 600ms, -1, -1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    driver->touchAt(step.point, step.hold);
    EXPECT_EQ(largePosition(), step.large);
    int chosen = -1;
    for (int p = 0; p < VisioCodec::kPositionCount; ++p) {
      if (codec().isManualFullscreen(p)) chosen = p;
    }
    EXPECT_EQ(chosen, step.chosen);
    if (step.large > 0) {
      EXPECT_EQ(codec().getRect(step.large), kMain);
    }
    if (step.large == 0) {
      EXPECT_EQ(codec().getRect(0), kMain);
    }
    EXPECT_FALSE(screen->timer);
  }

  // Without a remote video a press arms nothing.
  activate(*screen, {});
  driver->touchAt(centre(kLocalSmall), 600ms);
  EXPECT_EQ(largePosition(), -1);
}

TEST_F(CameraRemoteVideoTest, TheDefaultLargeVideo) {
  auto screen = openScreen();
  const struct {
    std::string name;
    bool frontCamera;
    bool sentVideoFullscreen;
    std::initializer_list<int> remotes;
    int expected;
  } cases[] = {
      {"front camera, no remote", true, false, {}, -1},
      {"front camera, one remote", true, false, {3}, 3},
      {"front camera, two remotes", true, false, {1, 4}, -1},
      {"front camera in a session without video", true, true, {2}, 2},
      {"back camera", false, true, {2}, 0},
      {"back camera, two remotes", false, true, {1, 2}, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    screen->m_useFrontCamera = test.frontCamera;
    screen->m_sentVideoFullscreen = test.sentVideoFullscreen;
    activate(*screen, test.remotes);
    EXPECT_EQ(screen->getDefaultFullscreenVideo(), test.expected);
  }

  CameraViewController::setOfflineMode(true);
  screen->m_useFrontCamera = true;
  screen->m_sentVideoFullscreen = false;
  EXPECT_EQ(screen->getDefaultFullscreenVideo(), 0);
}

TEST_F(CameraRemoteVideoTest, Screenshots) {
  const struct {
    std::string name;
    std::initializer_list<int> outputs;
  } layouts[] = {
      {"camera_stack_1", {0}},
      {"camera_grid_2", {0, 1}},
      {"camera_grid_3", {0, 1, 2}},
      {"camera_grid_4", {0, 1, 2, 3}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    auto screen = openScreen();
    showFrames(*screen, layout.outputs);
    const int count = static_cast<int>(layout.outputs.size());
    ASSERT_NE(layerOf(*screen, count), nullptr);
    ASSERT_TRUE(waitFor([&] { return codec().getRemoteCount() == count && !layerOf(*screen, count)->isHidden(); }));
    checkScreenshot(layout.name, *screen, layout.outputs);
    screen->dismiss(false);
    screen.reset();
    codec().reset();
  }

  auto screen = openScreen();
  screen->switchCamera();
  settle();
  showFrames(*screen, {0, 1});
  ASSERT_TRUE(waitFor([&] { return codec().getRect(2) == side(1); }));
  EXPECT_EQ(codec().getRect(0), kMain);
  showCamera(*screen);
  checkScreenshot("camera_local_large", *screen, {0, 1});
  EXPECT_TRUE(showsPicture(screenshot("camera_local_large"), {150, 200, 100, 100}));
}

TEST_F(CameraRemoteVideoTest, WhoTheCallIsWithIsSaidUntilTheFirstRemotePicture) {
  auto screen = openScreen();
  ASSERT_NE(screen->vCallingLabel, nullptr);
  EXPECT_FALSE(screen->vCallingLabel->isHidden());
  EXPECT_EQ(screen->vCallingLabel->text(), "Setting up the call...");
  screen->setCallee("Paula Test");
  settle();
  EXPECT_EQ(screen->vCallingLabel->text(), "Setting up the call with Paula Test...");
  // Over the main area, which runs below the screen's bottom edge.
  EXPECT_EQ(screen->vCallingLabel->frame(), (ui::Rect{0, 0, 462, 320}));
  screenshot("camera_call_setup");

  showFrames(*screen, {0});
  EXPECT_TRUE(screen->vCallingLabel->isHidden());
  screen->dismiss(false);
  screen.reset();

  // Offline photos set up no call.
  auto offline = openScreen(true);
  EXPECT_TRUE(offline->vCallingLabel->isHidden());
}

TEST_F(CameraRemoteVideoTest, OfflineLook) {
  auto screen = openScreen(true);
  screen->updateVideoPreviews();
  settle();
  EXPECT_EQ(codec().getRect(0), (Rect{0, 0, 568, 426}));
  EXPECT_EQ(screen->vHangupButton->image(ui::control_state::kNormal)->name(), "camera_cross.png");
  showCamera(*screen);
  const platform::RgbImage shot = screenshot("camera_offline");
  EXPECT_EQ(shot.width(), 568);
  EXPECT_EQ(shot.height(), 320);
  // The camera fills the screen, below the buttons.
  EXPECT_TRUE(showsPicture(shot, {150, 200, 100, 100}));
  for (int p = 1; p < VisioCodec::kPositionCount; ++p) {
    ASSERT_NE(layerOf(*screen, p), nullptr);
    EXPECT_TRUE(layerOf(*screen, p)->isHidden()) << p;
  }
  // No reader runs offline.
  EXPECT_TRUE(testing_support::waitForThreadsNamed("VideoReceiveThread", 0));
}

TEST_F(CameraRemoteVideoTest, WorkPostedToTheMainLoopDoesNotKeepTheScreen) {
  auto screen = openScreen();
  activate(*screen, {1, 2});
  // Work the reader and the bridge post, and a long press under way.
  std::thread([&] {
    screen->updateVideoPreviews();
    screen->updateAllImages();
  }).join();
  window->touchBegan(centre(Rect{0, 0, 231, 173}));
  ASSERT_TRUE(screen->timer);

  const std::weak_ptr<CameraViewController> watch = screen;
  screen->dismiss(false);
  screen.reset();
  EXPECT_TRUE(watch.expired());
  advance(1s);
  EXPECT_FALSE(codec().isManualFullscreen(1) || codec().isManualFullscreen(2));
}

TEST_F(CameraRemoteVideoTest, NoReaderIsLeftOnceTheScreenIsGone) {
  auto screen = openScreen();
  ASSERT_TRUE(waitFor([] { return testing_support::threadsNamed("VideoReceiveThread") == 1; }));
  // A hang-up stops the reader; the screen's destruction joins it.
  screen->handleExit();
  screen->dismiss(false);
  screen.reset();
  EXPECT_TRUE(testing_support::waitForThreadsNamed("VideoReceiveThread", 0));
}

}  // namespace
