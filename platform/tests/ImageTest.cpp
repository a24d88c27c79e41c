#include "JpegBytes.h"
#include "JpegCodec.h"
#include "LogCapture.h"
#include "PngCodec.h"
#include "RgbImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using platform::JpegCodec;
using platform::PngCodec;
using platform::RgbImage;

// A smooth picture with some detail, rows padded to the given size.
RgbImage picture(int width, int height, size_t rowSize) {
  std::vector<uint8_t> bytes(rowSize * static_cast<size_t>(height), 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = bytes.data() + static_cast<size_t>(y) * rowSize + static_cast<size_t>(x) * 3;
      pixel[0] = static_cast<uint8_t>(x * 255 / width);
      pixel[1] = static_cast<uint8_t>(y * 255 / height);
      pixel[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 16.0));
    }
  }
  return *RgbImage::adopt(std::move(bytes), width, height, rowSize);
}

double psnr(const RgbImage& left, const RgbImage& right) {
  double squares = 0;
  for (int y = 0; y < left.height(); ++y) {
    for (int x = 0; x < left.width() * 3; ++x) {
      const double difference = left.row(y)[x] - right.row(y)[x];
      squares += difference * difference;
    }
  }
  const double mean = squares / (left.width() * left.height() * 3.0);
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

bool samePixels(const RgbImage& left, const RgbImage& right) {
  if (left.width() != right.width() || left.height() != right.height()) return false;
  for (int y = 0; y < left.height(); ++y) {
    if (!std::equal(left.row(y), left.row(y) + left.width() * 3, right.row(y))) return false;
  }
  return true;
}

TEST(RgbImage, CopiesKeepTheirPixelsAndShortBuffersAreRefused) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12};
  const auto image = RgbImage::copy(bytes, 2, 2, 8);
  ASSERT_TRUE(image);
  bytes[0] = 99;
  EXPECT_EQ(image->row(0)[0], 1);
  EXPECT_EQ(image->row(1)[5], 12);
  const struct {
    const char* name;
    size_t size;
    int width;
    int height;
    size_t rowSize;
  } refused[] = {{"short", 13, 2, 2, 8},     {"row under the width", 14, 2, 2, 5}, {"empty", 14, 0, 2, 8},
                 {"negative", 14, 2, -2, 8}, {"huge row", 14, 2, 2, SIZE_MAX},     {"huge height", 14, 1, 1 << 30, 3}};
  for (const auto& test : refused) {
    EXPECT_FALSE(RgbImage::copy(std::span(bytes).first(test.size), test.width, test.height, test.rowSize)) << test.name;
  }
}

TEST(RgbImage, FlipAndThumbnail) {
  const std::vector<uint8_t> bytes = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
  const auto flipped = RgbImage::copy(bytes, 2, 3, 6)->flippedVertically();
  EXPECT_EQ(std::vector<uint8_t>(flipped.row(0), flipped.row(0) + 6), (std::vector<uint8_t>{5, 5, 5, 6, 6, 6}));
  EXPECT_EQ(std::vector<uint8_t>(flipped.row(2), flipped.row(2) + 6), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));

  const RgbImage photo = picture(2592, 1944, 2592 * 3);
  const RgbImage small = photo.thumbnail(1280);
  EXPECT_EQ(small.width(), 1280);
  EXPECT_EQ(small.height(), 960);
  EXPECT_EQ(photo.thumbnail(4000).width(), 2592);
  const std::vector<uint8_t> block = {0, 0, 0, 100, 100, 100, 50, 50, 50, 250, 250, 250};
  const RgbImage averaged = RgbImage::copy(block, 2, 2, 6)->thumbnail(1);
  EXPECT_EQ(averaged.row(0)[0], 100);
}

TEST(ImageCodecs, JpegRoundTripAndPngExact) {
  const RgbImage image = picture(301, 203, 301 * 3 + 5);
  const auto jpeg = JpegCodec::decode(JpegCodec::encode(image));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width(), 301);
  EXPECT_EQ(jpeg->height(), 203);
  EXPECT_GT(psnr(image, *jpeg), 35);
  const auto png = PngCodec::decode(PngCodec::encode(image));
  ASSERT_TRUE(png);
  EXPECT_TRUE(samePixels(image, *png));
}

TEST(ImageCodecs, CorruptShortOrOversizedDataIsAnError) {
  const RgbImage image = picture(64, 48, 64 * 3);
  const std::vector<uint8_t> jpeg = JpegCodec::encode(image);
  const std::vector<uint8_t> png = PngCodec::encode(image);
  using Decoder = std::optional<RgbImage> (*)(std::span<const uint8_t>, std::string*);
  const struct {
    const char* name;
    Decoder decode;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short JPEG", &JpegCodec::decode, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"short PNG", &PngCodec::decode, std::vector<uint8_t>(png.begin(), png.begin() + png.size() - 20)},
      {"not a JPEG", &JpegCodec::decode, png},
      {"not a PNG", &PngCodec::decode, jpeg},
      {"empty JPEG", &JpegCodec::decode, {}},
      {"empty PNG", &PngCodec::decode, {}},
  };
  for (const auto& test : cases) {
    std::string error;
    EXPECT_FALSE(test.decode(test.bytes, &error)) << test.name;
    EXPECT_FALSE(error.empty()) << test.name;
  }
  RgbImage::setMaximumPixels(64 * 48 - 1);
  std::string error;
  EXPECT_FALSE(JpegCodec::decode(jpeg, &error));
  EXPECT_EQ(error, "the image has more pixels than allowed");
  EXPECT_FALSE(PngCodec::decode(png, &error));
  RgbImage::setMaximumPixels(64 * 48);
  EXPECT_TRUE(JpegCodec::decode(jpeg));
  RgbImage::setMaximumPixels(40'000'000);
}

TEST(ImageCodecs, JpegOfTooManyScansIsRefusedAndLogged) {
  testing_support::LogCapture log;
  std::string error;
  const auto few = JpegCodec::decode(testing_support::progressiveJpegOfScans(500), &error);
  ASSERT_TRUE(few) << error;
  EXPECT_EQ(few->width(), 8);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(JpegCodec::decode(testing_support::progressiveJpegOfScans(501), &error));
  // Generous: refused at the 501st scan of a single block.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(error.find("more than 500 scans"), std::string::npos) << error;
  EXPECT_TRUE(log.contains("JPEG image not decoded: " + error));
}

}  // namespace
