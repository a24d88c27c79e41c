#include "DecodedFrame.h"
#include "SyntheticVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using consultation::DecodedFrame;
using consultation::SyntheticVideo;
constexpr DecodedFrame::Layout kYV12 = DecodedFrame::Layout::kYV12;
constexpr DecodedFrame::Layout kRGB24 = DecodedFrame::Layout::kRGB24;

// Luma of the counter block at (column, row), all of it.
void paintBlock(std::vector<uint8_t>& frame, uint32_t column, uint32_t row, uint8_t luma) {
  for (uint32_t y = row * 16; y < row * 16 + 16; ++y) {
    for (uint32_t x = column * 16; x < column * 16 + 16; ++x) frame[y * SyntheticVideo::kWidth + x] = luma;
  }
}

// A grey RGB picture whose luma is the YV12 frame's, as a decoder to R G B bytes would give it.
std::vector<uint8_t> greyRgbOf(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> rgb(SyntheticVideo::kLumaBytes * 3);
  for (size_t pixel = 0; pixel < SyntheticVideo::kLumaBytes; ++pixel) {
    const double grey = std::clamp((frame[pixel] - 16) * 255.0 / 219.0, 0.0, 255.0);
    rgb[3 * pixel] = rgb[3 * pixel + 1] = rgb[3 * pixel + 2] = static_cast<uint8_t>(std::lround(grey));
  }
  return rgb;
}

TEST(SyntheticVideoTest, CountersReadBackInBothLayouts) {
  for (const uint32_t counter : {0u, 1u, 0x5555u, 0xAAAAu, 12345u, 0xFFFFu}) {
    SCOPED_TRACE(counter);
    const std::vector<uint8_t> frame = SyntheticVideo::frame(counter);
    EXPECT_EQ(DecodedFrame(frame, kYV12).counter(), counter);
    const std::vector<uint8_t> rgb = greyRgbOf(frame);
    EXPECT_EQ(DecodedFrame(rgb, kRGB24).counter(), counter);
    EXPECT_GT(DecodedFrame(rgb, kRGB24).lumaPsnr(frame).value_or(0), 45);
  }
}

TEST(SyntheticVideoTest, CounterWrapsAtSixteenBitsWithTheWholePicture) {
  EXPECT_EQ(SyntheticVideo::frame(0x10007), SyntheticVideo::frame(7));
  EXPECT_NE(SyntheticVideo::frame(8), SyntheticVideo::frame(7));
}

TEST(SyntheticVideoTest, DamagedOrForeignFramesReadAsNoCounter) {
  const std::vector<uint8_t> source = SyntheticVideo::frame(0x1234);
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
  };
  std::vector<Case> cases;
  cases.push_back({"flat grey", std::vector<uint8_t>(SyntheticVideo::kFrameBytes, 128)});
  cases.push_back({"one byte short", std::vector<uint8_t>(source.begin(), source.end() - 1)});
  cases.push_back({"empty", {}});
  Case bitBlurred{"a bit and its inverse alike", source};
  paintBlock(bitBlurred.frame, 5, 0, 128);
  paintBlock(bitBlurred.frame, 5, 1, 128);
  cases.push_back(bitBlurred);
  Case bitContradicted{"a bit as white as its inverse", source};
  paintBlock(bitContradicted.frame, 9, 0, SyntheticVideo::kWhite);
  paintBlock(bitContradicted.frame, 9, 1, SyntheticVideo::kWhite);
  cases.push_back(bitContradicted);
  Case faintReferences{"references without contrast", source};
  for (uint32_t column : {0u, 1u}) {
    for (uint32_t row : {0u, 1u}) paintBlock(faintReferences.frame, column, row, 120);
  }
  cases.push_back(faintReferences);
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(DecodedFrame(entry.frame, kYV12).counter(), std::nullopt);
    EXPECT_EQ(DecodedFrame(entry.frame, kYV12).lumaPsnrAgainstSource(), std::nullopt);
  }
}

TEST(SyntheticVideoTest, LumaPsnrAgainstTheSourceFrame) {
  const std::vector<uint8_t> source = SyntheticVideo::frame(40);
  EXPECT_EQ(DecodedFrame(source, kYV12).lumaPsnrAgainstSource(), std::numeric_limits<double>::infinity());

  // Every luma sample 4 off: 10 log10(255² / 16).
  std::vector<uint8_t> brighter = source;
  for (size_t i = 0; i < SyntheticVideo::kLumaBytes; ++i) brighter[i] = static_cast<uint8_t>(brighter[i] + 4);
  EXPECT_NEAR(DecodedFrame(brighter, kYV12).lumaPsnr(source).value_or(0), 36.09, 0.01);

  // The bar has moved in the next frame: the counter tells which source to compare with.
  const std::vector<uint8_t> next = SyntheticVideo::frame(41);
  EXPECT_LT(DecodedFrame(next, kYV12).lumaPsnr(source).value_or(99), 25);
  EXPECT_EQ(DecodedFrame(next, kYV12).lumaPsnrAgainstSource(), std::numeric_limits<double>::infinity());

  EXPECT_EQ(DecodedFrame(source, kYV12).lumaPsnr(std::span(source).first(100)), std::nullopt);
  EXPECT_EQ(DecodedFrame(std::span(source).first(100), kYV12).lumaPsnr(source), std::nullopt);
}

// The frame whose counter rows are one frame's and whose scene is another's, as a picture far from its source is told.
std::vector<uint8_t> counterOfSceneOf(uint32_t counter, uint32_t scene) {
  std::vector<uint8_t> picture = SyntheticVideo::frame(scene);
  const std::vector<uint8_t> counterRows = SyntheticVideo::frame(counter);
  std::copy_n(counterRows.begin(), SyntheticVideo::kWidth * SyntheticVideo::kCounterRows * SyntheticVideo::kBlockSide,
              picture.begin());
  return picture;
}

TEST(SyntheticVideoTest, TheClosestSceneNamesTheFrameWhoseSceneAPictureHolds) {
  const struct {
    uint32_t counter;
    uint32_t scene;
    // None when the scene's frame is out of the reach of 3 counters.
    std::optional<uint16_t> closest;
  } cases[] = {
      {5, 5, 5}, {5, 7, 7}, {5, 2, 2}, {0, 2, 2}, {65535, 65533, 65533}, {5, 9, std::nullopt},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(testing::Message() << entry.counter << " with the scene of " << entry.scene);
    const std::optional<DecodedFrame::SceneMatch> match =
        DecodedFrame(counterOfSceneOf(entry.counter, entry.scene), kYV12).closestScene(3);
    ASSERT_TRUE(match);
    if (entry.closest) {
      EXPECT_EQ(match->counter, *entry.closest);
      EXPECT_EQ(match->psnr, std::numeric_limits<double>::infinity());
    } else {
      // Out of reach: the closest tried is a near frame, not an equal one.
      EXPECT_LT(match->psnr, 30);
    }
  }

  // A spoilt scene, flat grey under the counter, is close to none of them.
  std::vector<uint8_t> grey = SyntheticVideo::frame(5);
  std::fill(grey.begin() + SyntheticVideo::kWidth * 32, grey.begin() + SyntheticVideo::kLumaBytes, 128);
  EXPECT_LT(DecodedFrame(grey, kYV12).closestScene(3).value().psnr, 25);

  const std::vector<uint8_t> unreadable(SyntheticVideo::kFrameBytes, 128);
  EXPECT_EQ(DecodedFrame(unreadable, kYV12).closestScene(3), std::nullopt);
}

}  // namespace
