/*
 * Exercises the RGB image buffer, the JPEG and PNG codecs and the loading of an image from a file,
 * through GoogleTest cases. Most pictures are computed, encoded in memory and decoded again, then
 * compared by size, by exact bytes or by signal-to-noise ratio. Helpers drive TurboJPEG directly
 * for the kinds of JPEG that the project's own encoder is not asked for here, and hand-built
 * segments or damaged bytes reach the refusal paths. The pixel limit belongs to the image class
 * and not to one image, so the test that lowers it must raise it again for the tests that follow.
 */
#include "Image.h"
#include "JpegBytes.h"
#include "JpegCodec.h"
#include "LogCapture.h"
#include "PngCodec.h"
#include "RgbImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <functional>

namespace {

using platform::JpegCodec;
using platform::PngCodec;
using platform::RgbImage;

// A smooth picture with some detail, rows padded to the given size.
RgbImage picture(int width, int height, size_t rowSize) {
  // The filler 0xEE marks the padding: a codec that took it for pixels would give a visibly
  // different picture. The row size must be at least width * 3, or the writes below run into the
  // next row and, in the last one, past the buffer.
  std::vector<uint8_t> bytes(rowSize * static_cast<size_t>(height), 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = bytes.data() + static_cast<size_t>(y) * rowSize + static_cast<size_t>(x) * 3;
      // Red grows from left to right and stays under 255: with a width of 301 the last column
      // gives 300 * 255 / 301 = 254. Green does the same downwards, and blue swings between 28 and
      // 228 along the diagonals.
      pixel[0] = static_cast<uint8_t>(x * 255 / width);
      pixel[1] = static_cast<uint8_t>(y * 255 / height);
      pixel[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 16.0));
    }
  }
  // The result is taken without a check, so the sizes passed in must be ones that the image class
  // accepts.
  return *RgbImage::adopt(std::move(bytes), width, height, rowSize);
}

// A YCCK file as the image library's encoder writes it from inverted inks, behind an Adobe marker.
std::vector<uint8_t> ycckJpeg(const std::vector<uint8_t>& invertedInks, int width, int height, int subsampling) {
  // The handle is released by tjDestroy on every way out of the function.
  const std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> bytes;
  // A null buffer and a size of 0 let TurboJPEG allocate the output, which is why it goes back
  // through tjFree below. The pitch is width * 4, so the ink rows must come without padding. If
  // the compressor fails, the function returns an empty vector and the test sees it as a file that
  // does not decode.
  if (tjCompress2(compressor.get(), invertedInks.data(), width, width * 4, height, TJPF_CMYK, &jpeg, &size, subsampling,
                  100, TJFLAG_ACCURATEDCT) == 0) {
    bytes.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  return bytes;
}

// A file as a common encoder writes it with its standard progressive script.
std::vector<uint8_t> progressiveJpeg(const RgbImage& image, int subsampling) {
  const std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> bytes;
  // The image's own row size is passed as the pitch, so padded rows are skipped correctly. As in
  // the function above, a failure shows as an empty vector.
  if (tjCompress2(compressor.get(), image.row(0), image.width(), static_cast<int>(image.rowSize()), image.height(),
                  TJPF_RGB, &jpeg, &size, subsampling, 90, TJFLAG_PROGRESSIVE) == 0) {
    bytes.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  return bytes;
}

// The marker that opens a scan; the corruption test searches for its first occurrence to find the
// coded data.
const std::vector<uint8_t> kStartOfScan = {0xFF, 0xDA};

// Puts a segment right behind the two-byte start marker, hence before the tables and scans. The
// file is taken by value, so the caller's bytes stay as they were; it must hold at least two
// bytes.
std::vector<uint8_t> withSegmentAfterStart(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& segment) {
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// Likeness of two images in decibels, from the mean squared difference of their colour bytes. A
// mean of 20 gives 10 * log10(65025 / 20), about 35.1, so the limit of 35 used below allows a mean
// square of about 20.5. The loops follow the left image, so the right one must be at least as
// large.
double psnr(const RgbImage& left, const RgbImage& right) {
  double squares = 0;
  for (int y = 0; y < left.height(); ++y) {
    for (int x = 0; x < left.width() * 3; ++x) {
      const double difference = left.row(y)[x] - right.row(y)[x];
      squares += difference * difference;
    }
  }
  const double mean = squares / (left.width() * left.height() * 3.0);
  // Equal images have a mean of 0, which would divide by zero; 99 stands for them instead.
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Compares width * 3 bytes of each row and leaves the padding out, so two images with different
// row sizes can still be equal.
bool samePixels(const RgbImage& left, const RgbImage& right) {
  if (left.width() != right.width() || left.height() != right.height()) return false;
  for (int y = 0; y < left.height(); ++y) {
    if (!std::equal(left.row(y), left.row(y) + left.width() * 3, right.row(y))) return false;
  }
  return true;
}

// The last row needs no padding: two rows of 8 with 6 bytes of pixels take 8 + 6 = 14 bytes, and
// 13 are refused. The huge row checks the arithmetic, since SIZE_MAX + 6 wraps round to 5 and
// would seem to fit.
TEST(RgbImage, CopiesKeepTheirPixelsAndShortBuffersAreRefused) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12};
  const auto image = RgbImage::copy(bytes, 2, 2, 8);
  ASSERT_TRUE(image);
  // Changing the source after the copy shows that the image has storage of its own.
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

// The flip works on whole rows: of three, the last comes first and the pixels within a row keep
// their order. An odd height also covers the middle row, which stays in place.
TEST(RgbImage, FlipAndThumbnail) {
  const std::vector<uint8_t> bytes = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6};
  const auto flipped = RgbImage::copy(bytes, 2, 3, 6)->flippedVertically();
  EXPECT_EQ(std::vector<uint8_t>(flipped.row(0), flipped.row(0) + 6), (std::vector<uint8_t>{5, 5, 5, 6, 6, 6}));
  EXPECT_EQ(std::vector<uint8_t>(flipped.row(2), flipped.row(2) + 6), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));

  // The longer side is brought to the limit and the other follows: 1944 * 1280 / 2592 = 960. A
  // limit of 4000 is above both sides, and the picture is not enlarged to meet it.
  const RgbImage photo = picture(2592, 1944, 2592 * 3);
  const RgbImage small = photo.thumbnail(1280);
  EXPECT_EQ(small.width(), 1280);
  EXPECT_EQ(small.height(), 960);
  EXPECT_EQ(photo.thumbnail(4000).width(), 2592);
  // One pixel made of four is their mean: (0 + 100 + 50 + 250) / 4 = 100.
  const std::vector<uint8_t> block = {0, 0, 0, 100, 100, 100, 50, 50, 50, 250, 250, 250};
  const RgbImage averaged = RgbImage::copy(block, 2, 2, 6)->thumbnail(1);
  EXPECT_EQ(averaged.row(0)[0], 100);
}

// The sides are no multiples of 8 or 16, so the JPEG ends in partly filled blocks, and the 5 spare
// bytes per row check that the encoders step by row size. JPEG loses detail and is held to a
// ratio; PNG must give back the same bytes.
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
  // Neither lambda captures anything, so both convert to the plain function pointer that the table
  // stores.
  const Decoder jpegDecoder = [](std::span<const uint8_t> bytes, std::string* error) {
    return JpegCodec::decode(bytes, error);
  };
  const Decoder pngDecoder = [](std::span<const uint8_t> bytes, std::string* error) {
    return PngCodec::decode(bytes, error);
  };
  // The short PNG loses its closing chunk of 12 bytes and 8 bytes before it, so most of its data
  // is still there. Each decoder is also given the other format's valid file, and an empty one.
  const struct {
    const char* name;
    Decoder decode;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short JPEG", jpegDecoder, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"short PNG", pngDecoder, std::vector<uint8_t>(png.begin(), png.begin() + png.size() - 20)},
      {"not a JPEG", jpegDecoder, png},
      {"not a PNG", pngDecoder, jpeg},
      {"empty JPEG", jpegDecoder, {}},
      {"empty PNG", pngDecoder, {}},
  };
  for (const auto& test : cases) {
    std::string error;
    EXPECT_FALSE(test.decode(test.bytes, &error)) << test.name;
    EXPECT_FALSE(error.empty()) << test.name;
  }
  // The image has 64 * 48 = 3072 pixels. A limit of 3071 refuses it and one of 3072 lets it
  // through, so the limit itself is allowed.
  RgbImage::setMaximumPixels(64 * 48 - 1);
  std::string error;
  EXPECT_FALSE(JpegCodec::decode(jpeg, &error));
  EXPECT_EQ(error, "the image has more pixels than allowed");
  EXPECT_FALSE(PngCodec::decode(png, &error));
  RgbImage::setMaximumPixels(64 * 48);
  EXPECT_TRUE(JpegCodec::decode(jpeg));
  // Later tests decode larger pictures and need the higher limit. The checks above are EXPECTs,
  // which let the test run on after a failure and reach this line.
  RgbImage::setMaximumPixels(40'000'000);
}

// The expected light is (255 - ink) * (255 - black) / 255, rounded. For magenta 128 and black 64
// that is 127 * 191 / 255 = 95; for cyan 40 and black 30 it is 215 * 225 / 255 = 190.
TEST(ImageCodecs, JpegOfInksShowsTheLightItsInksLeave) {
  // Amounts of cyan, magenta, yellow and black, and the light they leave of white.
  const struct {
    std::array<uint8_t, 4> inks;
    std::array<uint8_t, 3> rgb;
  } patches[] = {
      {{0, 0, 0, 0}, {255, 255, 255}},   {{255, 0, 0, 0}, {0, 255, 255}},     {{0, 0, 0, 255}, {0, 0, 0}},
      {{0, 128, 255, 64}, {191, 95, 0}}, {{40, 200, 90, 30}, {190, 49, 146}},
  };
  // The same patches are kept both ways, since files with the Adobe marker store the inks
  // inverted: black 64 is written as 191.
  std::vector<std::array<uint8_t, 4>> inks, invertedInks;
  for (const auto& patch : patches) {
    inks.push_back(patch.inks);
    std::array<uint8_t, 4> inverted;
    std::transform(patch.inks.begin(), patch.inks.end(), inverted.begin(), [](uint8_t ink) { return 255 - ink; });
    invertedInks.push_back(inverted);
  }
  // The library's encoder takes the image whole: each patch 16 x 16, so that 4:2:0 keeps it flat.
  const int patchSize = 16;
  const int width = patchSize * static_cast<int>(std::size(patches));
  std::vector<uint8_t> invertedImage;
  // Builds the image row by row: each of the 16 rows holds 16 pixels of the first patch, then 16
  // of the next, and so on. That makes 80 * 4 = 320 bytes a row, the pitch that ycckJpeg passes
  // on.
  for (int y = 0; y < patchSize; ++y) {
    for (const auto& pixel : invertedInks) {
      for (int x = 0; x < patchSize; ++x) invertedImage.insert(invertedImage.end(), pixel.begin(), pixel.end());
    }
  }
  std::vector<uint8_t> markerAfterScan = testing_support::jpegOfFourComponents(inks);
  // The length field counts its own two bytes: 2 + 12 of content = 14, or 0x0E. The short one
  // below says 13 and really holds 11, so it is well formed as a segment and just one field short.
  const std::vector<uint8_t> adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
  // The insertion goes before the last two bytes, so the end marker still closes the file.
  markerAfterScan.insert(markerAfterScan.end() - 2, adobe.begin(), adobe.end());
  const std::vector<uint8_t> shortAdobe = {0xFF, 0xEE, 0x00, 0x0D, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int patchSide;
    int edge;  // pixels at each side of a patch that take some of the next patch's colour
  } files[] = {
      {"inverted CMYK behind an Adobe marker", testing_support::jpegOfFourComponents(invertedInks, 0), 8, 0},
      {"CMYK without the marker", testing_support::jpegOfFourComponents(inks), 8, 0},
      // The decoder reads the marker before the first scan only, and only when it holds all its fields.
      {"CMYK with the marker after its scan", markerAfterScan, 8, 0},
      {"CMYK behind a marker too short", withSegmentAfterStart(testing_support::jpegOfFourComponents(inks), shortAdobe),
       8, 0},
      {"YCCK in 4:4:4", ycckJpeg(invertedImage, width, patchSize, TJSAMP_444), patchSize, 0},
      // The decoder's smooth upsampling of the chroma blends a patch's outer column with the next.
      {"YCCK in 4:2:0", ycckJpeg(invertedImage, width, patchSize, TJSAMP_420), patchSize, 1},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    std::string error;
    const auto decoded = JpegCodec::decode(file.bytes, &error);
    ASSERT_TRUE(decoded) << error;
    // The sizes are asserted first, because the loops below index rows and columns by them and
    // would read outside a smaller image.
    ASSERT_EQ(decoded->width(), file.patchSide * static_cast<int>(std::size(patches)));
    ASSERT_EQ(decoded->height(), file.patchSide);
    for (size_t patch = 0; patch < std::size(patches); ++patch) {
      SCOPED_TRACE(patch);
      for (int y = 0; y < file.patchSide; ++y) {
        // With an edge of 1 and a side of 16, columns 1 to 14 are compared and the blended ones at
        // both ends are left out.
        for (int x = file.edge; x < file.patchSide - file.edge; ++x) {
          // Patches lie side by side, so patch 2 of side 16 starts at column 32, and its column 1
          // is at byte (32 + 1) * 3 = 99.
          const uint8_t* pixel = decoded->row(y) + (patch * static_cast<size_t>(file.patchSide) + x) * 3;
          for (size_t channel = 0; channel < 3; ++channel) {
            // A difference of 2 allows for rounding in the colour conversion and the lossy coding.
            // An ASSERT ends the test at the first wrong pixel, where an EXPECT could report
            // thousands.
            ASSERT_NEAR(pixel[channel], patches[patch].rgb[channel], 2) << "at " << x << ", " << y;
          }
        }
      }
    }
  }
}

// Each decoding asks for a stop before each row (a JPEG's before each group of rows of a pass over the file or of
// the image) and asks no more once told to stop.
TEST(ImageCodecs, ADecodingEndsWhereItsStopIsSaidGivingNoImageUnlogged) {
  const RgbImage image = picture(301, 203, 301 * 3);
  using Decode = std::function<std::optional<RgbImage>(const std::function<bool()>&, std::string*)>;
  // The file is captured by value, since the vector passed in is gone by the time the table's
  // function runs. The PNG entry can refer to its vector, which outlives the table.
  const auto jpeg = [](std::vector<uint8_t> bytes) -> Decode {
    return [bytes](const std::function<bool()>& stopAsked, std::string* error) {
      return JpegCodec::decode(bytes, error, stopAsked);
    };
  };
  const std::vector<uint8_t> png = PngCodec::encode(image);
  // The least number of questions is the height divided by the rows in a group, rounded down: 203
  // / 16 = 12 and 203 / 8 = 25, while a PNG is asked about at each of its 203 rows.
  const struct {
    const char* name;
    Decode decode;
    int leastAsks;
  } cases[] = {
      {"progressive JPEG 4:2:0", jpeg(progressiveJpeg(image, TJSAMP_420)), 203 / 16},
      {"progressive JPEG 4:4:4", jpeg(progressiveJpeg(image, TJSAMP_444)), 203 / 8},
      {"baseline JPEG", jpeg(JpegCodec::encode(image)), 203 / 16},
      {"PNG", [&png](const std::function<bool()>& stopAsked,
                     std::string* error) { return PngCodec::decode(png, error, stopAsked); },
       203},
  };
  testing_support::LogCapture log;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    int asks = 0;
    // The count never falls below 0, so this callback never stops the decoding; it measures how
    // many times a whole decoding asks.
    ASSERT_TRUE(test.decode([&asks] { return ++asks < 0; }, nullptr));
    const int whole = asks;
    EXPECT_GE(whole, test.leastAsks);
    // Stops at the first question, halfway and at the last one, where nearly all the work is done
    // and an image could slip out.
    for (const int stopAt : {1, whole / 2, whole}) {
      SCOPED_TRACE(stopAt);
      asks = 0;
      std::string error;
      EXPECT_FALSE(test.decode([&] { return ++asks >= stopAt; }, &error));
      // An equal count shows that the decoder did not ask again after it was told to stop.
      EXPECT_EQ(asks, stopAt);
      EXPECT_EQ(error, "stopped");
    }
  }
  // A stop is the caller's wish and no fault of the file, so it must not appear in the log as a
  // failed decoding.
  EXPECT_EQ(log.countStartingWith("JPEG image not decoded"), 0u);
}

// The four pixels have coverage 255, 128, 0 and 255, which come back as one byte each, row by row.
// The colours are not multiplied by it: the third pixel, fully transparent, still reads 0, 0, 255.
TEST(ImageCodecs, APngWithTransparencyKeepsItAsACoveragePlaneWhenAsked) {
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};
  png_image description{};
  description.version = PNG_IMAGE_VERSION;
  description.width = 2;
  description.height = 2;
  description.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and just reports the size needed; the second one writes. The row
  // step is 8 bytes, 2 pixels of 4.
  ASSERT_TRUE(png_image_write_to_memory(&description, nullptr, &size, 0, rgba, 8, nullptr));
  std::vector<uint8_t> png(size);
  ASSERT_TRUE(png_image_write_to_memory(&description, png.data(), &size, 0, rgba, 8, nullptr));
  std::vector<uint8_t> alpha;
  const auto decoded = PngCodec::decode(png, nullptr, {}, &alpha);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(alpha, (std::vector<uint8_t>{255, 128, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(decoded->row(1), decoded->row(1) + 6), (std::vector<uint8_t>{0, 0, 255, 10, 20, 30}));
  // Not asked for, it is dropped.
  EXPECT_TRUE(PngCodec::decode(png, nullptr, {}, nullptr));
  const auto opaque = PngCodec::encode(picture(3, 2, 9));
  // The vector still holds the four values of the decoding above, so this also checks that an
  // opaque file empties it.
  EXPECT_TRUE(PngCodec::decode(opaque, nullptr, {}, &alpha));
  EXPECT_TRUE(alpha.empty());
}

// A folder exists but has no bytes to read as a file, so it is a different failure from a missing
// path; both give a null pointer.
TEST(ImageCodecs, AFileThatCannotBeReadGivesNoImage) {
  testing_support::TemporaryDirectory folder;
  EXPECT_EQ(ui::Image::fromFile(folder.str()), nullptr);
  EXPECT_EQ(ui::Image::fromFile(folder.str() + "/missing.jpg"), nullptr);
  const RgbImage image = picture(30, 20, 30 * 3);
  const auto png = PngCodec::encode(image);
  // The string is built from iterators, so the zero bytes inside a PNG do not cut it short.
  testing_support::writeFile(folder.str() + "/photo.png", std::string(png.begin(), png.end()));
  const auto read = ui::Image::fromFile(folder.str() + "/photo.png");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->size(), (ui::Size{30, 20}));
}

// Guards the limit on scans from the other side: ordinary progressive files must stay under it.
// Just the success and the size are checked, since the grey file could not match the coloured
// picture.
TEST(ImageCodecs, ProgressiveJpegsOfACommonEncoderDecode) {
  const RgbImage image = picture(301, 203, 301 * 3);
  // Its standard progressive scripts: 10 scans in colour, 6 in grey.
  for (const int subsampling : {TJSAMP_420, TJSAMP_422, TJSAMP_444, TJSAMP_GRAY}) {
    SCOPED_TRACE(subsampling);
    std::string error;
    const auto decoded = JpegCodec::decode(progressiveJpeg(image, subsampling), &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->width(), 301);
    EXPECT_EQ(decoded->height(), 203);
  }
}

// A scan costs the decoder work over the whole image however few bytes it takes, so a small file
// can ask for a lot. The table sets pairs on both sides of the limit of 32 passes, and the message
// tells this refusal from other errors.
TEST(ImageCodecs, JpegWhoseScansPassOverTheImageTooOftenIsRefusedBeforeDecoding) {
  testing_support::LogCapture log;
  const std::string refusal = "its scans pass over the image more than 32 times";
  const std::vector<uint8_t> emptySegment = {0xFF, 0xE1, 0x00, 0x00};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool decodes;
  } cases[] = {
      {"at the limit", testing_support::progressiveJpegOfScans(32), true},
      {"one scan past it", testing_support::progressiveJpegOfScans(33), false},
      {"large, at the limit", testing_support::progressiveJpegOfScans(32, 2000, 1500), true},
      {"large, one scan past it", testing_support::progressiveJpegOfScans(33, 2000, 1500), false},
      {"far past it", testing_support::progressiveJpegOfScans(500, 2000, 1500), false},
      // The decoder reads on right after a segment length under 2.
      {"behind a segment of length 0", withSegmentAfterStart(testing_support::progressiveJpegOfScans(33), emptySegment),
       false},
      // A refinement of AC coefficients 1 to 63 counts 3 passes: 2 + 10 * 3 is at the limit, 2 + 11 * 3 past it.
      {"ten refinements", testing_support::progressiveJpegOfRefinements(10), true},
      {"eleven refinements", testing_support::progressiveJpegOfRefinements(11), false},
      // In 4:2:0 a pass is 4 + 1 + 1 blocks, a scan of the luma 4: 6 + 46 * 4 is within 32 passes, 6 + 47 * 4 past.
      {"luma scans at the limit", testing_support::progressiveJpegOfLumaScans({1, 2, 3}, 46), true},
      {"one luma scan past it", testing_support::progressiveJpegOfLumaScans({1, 2, 3}, 47), false},
      // The decoder gives the luma's scans to the first component of id 1, the luma, not to the last: each counts
      // 4 blocks. An id counts as its heaviest component, so the first scan counts 4 + 1 + 4: 9 + 45 * 4 is within.
      {"luma scans of a repeated id at the limit", testing_support::progressiveJpegOfLumaScans({1, 2, 1}, 45), true},
      {"186 luma scans of a repeated id", testing_support::progressiveJpegOfLumaScans({1, 2, 1}, 186), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::string error;
    const auto decoded = JpegCodec::decode(test.bytes, &error);
    EXPECT_EQ(decoded.has_value(), test.decodes) << error;
    if (!test.decodes) {
      EXPECT_EQ(error, refusal);
      EXPECT_TRUE(log.contains("JPEG image not decoded: " + refusal));
    }
  }

  // A scan the decoder would find corrupt: past the limit the file is refused for its scans, so before decoding.
  for (const int scans : {32, 33}) {
    SCOPED_TRACE(scans);
    std::vector<uint8_t> corrupt = testing_support::progressiveJpegOfScans(scans, 64, 64);
    const auto scan = std::search(corrupt.begin(), corrupt.end(), kStartOfScan.begin(), kStartOfScan.end());
    ASSERT_NE(scan, corrupt.end());
    // The header of a scan of one component takes 2 + 2 + 1 + 2 + 3 = 10 bytes, so index 10 is the
    // first byte of coded data.
    scan[10] = 0x80;  // the first block's code begins with a 1, which the table lacks
    std::string error;
    EXPECT_FALSE(JpegCodec::decode(corrupt, &error));
    if (scans > 32) {
      EXPECT_EQ(error, refusal);
    } else {
      EXPECT_NE(error.find("Corrupt JPEG data"), std::string::npos) << error;
    }
  }
}

}  // namespace
