/*
 * Draws onto small bitmaps and reads the bytes back through image(), where a row holds three bytes
 * per pixel. The caption test scans the whole picture for ink, since exact glyph shapes depend on
 * the font.
 */
#include "OpaqueBitmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(OpaqueBitmap, DrawsAnImageAndKeepsItOpaque) {
  // Two pixels in one row of 6 bytes. Drawn at column 3 of a bitmap 4 wide, only the first fits
  // and the second is clipped.
  std::vector<uint8_t> pixels = {10, 20, 30, 40, 50, 60};
  auto bitmap = platform::OpaqueBitmap::create(4, 2);
  ASSERT_TRUE(bitmap);
  bitmap->drawImage(*platform::RgbImage::copy(pixels, 2, 1, 6), 3, 1);
  auto image = bitmap->image();
  // Column 3 starts at byte 3 * 3 = 9, so bytes 9 to 11 hold 10, 20, 30.
  EXPECT_EQ(image.row(1)[9], 10);
  EXPECT_EQ(image.row(1)[11], 30);
  EXPECT_EQ(image.row(0)[9], 0);
  EXPECT_FALSE(platform::OpaqueBitmap::create(0, 5));
}

TEST(OpaqueBitmap, CaptionIsWhiteOverADarkShadowFromItsPoint) {
  const int width = 400;
  const int height = 120;
  std::vector<uint8_t> grey(static_cast<size_t>(width) * height * 3, 128);
  auto bitmap = platform::OpaqueBitmap::create(width, height);
  bitmap->drawImage(*platform::RgbImage::copy(grey, width, height, width * 3), 0, 0);
  ASSERT_TRUE(bitmap->drawCaption("HIH 12.5", 5, 0));
  auto image = bitmap->image();

  int firstWhiteColumn = width;
  int lastInkRow = 0;
  bool darkShadow = false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* pixel = image.row(y) + x * 3;
      if (pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255) firstWhiteColumn = std::min(firstWhiteColumn, x);
      if (pixel[0] < 100) darkShadow = true;
      // On a uniform grey of 128, a differing red byte marks a pixel touched by text or shadow.
      if (pixel[0] != 128) lastInkRow = std::max(lastInkRow, y);
    }
  }
  EXPECT_GE(firstWhiteColumn, 5);
  EXPECT_LE(firstWhiteColumn, 9);
  EXPECT_TRUE(darkShadow);
  // A 25-point line and its blur end well before the bottom; nothing far away is touched.
  EXPECT_LT(lastInkRow, 45);
  EXPECT_EQ(image.row(100)[300 * 3], 128);
  EXPECT_FALSE(bitmap->drawCaption("x", 0, 0, {.fontFile = "/nonexistent/font.ttf"}));
}

}  // namespace
