/*
 * Checks the steps that caption a photo: parse reads the coordinates and time from the companion
 * text, text turns them into a line, and draw puts a line on a JPEG and encodes it again. The
 * photos are plain black images made in memory, so bright pixels in the result belong to the
 * caption.
 */
#include "PhotoCaption.h"

#include "DateText.h"
#include "JpegCodec.h"
#include "ScreenTest.h"

#include <chrono>
#include <cstring>

namespace {

using screens_test::ScreenTest;

class PhotoCaptionTest : public ScreenTest {};

// The first entry of the first quantisation table: 16 at quality 50, lower as the quality rises.
int firstQuantiser(const std::vector<uint8_t>& jpeg) {
  // The bound keeps the read at at + 5 inside the data; input that is too short, or has no table,
  // gives -1.
  for (size_t at = 0; at + 5 < jpeg.size(); ++at) {
    // FF DB opens a quantisation table segment. Two bytes of length and one of precision and table
    // number follow, which puts the first entry 5 bytes after the FF.
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDB) return jpeg[at + 5];
  }
  return -1;
}

std::vector<uint8_t> blackJpeg(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, 0);
  return platform::JpegCodec::encode(*platform::RgbImage::adopt(std::move(pixels), width, height, width * 3));
}

TEST_F(PhotoCaptionTest, ReadsTheCoordinatesAndTimeOfTheCompanionText) {
  // A part that cannot be used leaves its default, 0 or no time, and the other parts still count:
  // "lat=1=2&long=3" gives latitude 0 and longitude 3. Time 0 is a real time, distinct from none.
  // 99999999999999999 fits in 64 bits and is refused all the same.
  const struct {
    const char* name;
    const char* companion;
    PhotoCoordinates expected;
  } cases[] = {
      {"all three", "lat=48.85&long=2.35&time=1565000000000", {48.85f, 2.35f, 1565000000000}},
      {"any order", "time=0&long=-3.5&lat=-60", {-60, -3.5f, 0}},
      {"empty", "", {}},
      {"empty parts", "&&lat=1&", {1, 0, std::nullopt}},
      {"a part with two equals signs", "lat=1=2&long=3", {0, 3, std::nullopt}},
      {"a part without one", "lat&long=3", {0, 3, std::nullopt}},
      {"the number at the start", "lat=12.5xyz&long=abc", {12.5f, 0, std::nullopt}},
      {"names are exact", "LAT=1&latitude=2&long =3", {}},
      {"out of a float's range", "lat=1e99&long=nan", {}},
      {"a time before 1970", "time=-5", {}},
      {"a time past the clock", "time=99999999999999999", {}},
      {"a time beyond 64 bits", "time=99999999999999999999", {}},
      {"the last value wins", "lat=1&lat=2", {2, 0, std::nullopt}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(PhotoCaption::parse(test.companion), test.expected);
  }
}

TEST_F(PhotoCaptionTest, SaysWhereAndWhenThePhotoWasTaken) {
  // The expected date comes from the same formatter, so the test does not depend on how it words a
  // date.
  const auto taken = std::chrono::system_clock::time_point(std::chrono::milliseconds(1565000000000));
  EXPECT_EQ(PhotoCaption::text({48.85f, 2.35f, 1565000000000}),
            "Lat 48.85000, Long 2.35000, " + platform::longDateTimeText(taken));
  // Without a time the line still ends in its comma and space.
  EXPECT_EQ(PhotoCaption::text({}), "Lat 0.00000, Long 0.00000, ");
}

TEST_F(PhotoCaptionTest, DrawsTheCaptionInWhiteFromX5AndEncodesAtHalfQuality) {
  const std::vector<uint8_t> photo = blackJpeg(400, 80);
  const std::optional<std::vector<uint8_t>> captioned = PhotoCaption::draw(photo, "Lat 1.00000");
  ASSERT_TRUE(captioned);
  EXPECT_EQ(firstQuantiser(*captioned), 16);
  const std::optional<platform::RgbImage> image = platform::JpegCodec::decode(*captioned);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 400);
  EXPECT_EQ(image->height(), 80);
  // Both start at values that fail the checks below, 400 and -1, so a photo left without a caption
  // cannot pass.
  int leftmostWhite = image->width();
  int lowestWhite = -1;
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      // The first of the pixel's three bytes is enough for white on black. The limit is 200, not
      // 255, since JPEG loses some exactness at the edges of letters.
      if (image->row(y)[x * 3] > 200) {
        leftmostWhite = std::min(leftmostWhite, x);
        lowestWhite = std::max(lowestWhite, y);
      }
    }
  }
  EXPECT_GE(leftmostWhite, 5);
  // Leaves room for the blank margin before the first letter, which starts a little right of the
  // drawing position.
  EXPECT_LT(leftmostWhite, 20);
  // One line of text at the top, in a font of size 25.
  EXPECT_GT(lowestWhite, 10);
  EXPECT_LT(lowestWhite, 40);
}

TEST_F(PhotoCaptionTest, LeavesAPhotoItCannotDecode) {
  const std::vector<uint8_t> notJpeg = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'};
  EXPECT_FALSE(PhotoCaption::draw(notJpeg, "Lat 1.00000"));
  // Empty data is treated like undecodable data: no result, and no exception.
  EXPECT_FALSE(PhotoCaption::draw({}, "Lat 1.00000"));
}

}  // namespace
