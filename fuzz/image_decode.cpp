// Received images: any bytes go through the JPEG and the PNG decoder under a pixel cap; an image either decoder
// takes has the size it claims and gives a thumbnail.
#include "FuzzSupport.h"
#include "JpegBytes.h"
#include "JpegCodec.h"
#include "PngCodec.h"
#include "RgbImage.h"

namespace {

constexpr size_t kPixelCap = 4'000'000;

platform::RgbImage pattern(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
  for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<uint8_t>(at * 7 + at / 97);
  return *platform::RgbImage::adopt(std::move(bytes), width, height, static_cast<size_t>(width) * 3);
}

void check(const std::optional<platform::RgbImage>& image) {
  if (!image) return;
  FUZZ_REQUIRE(image->width() > 0 && image->height() > 0);
  FUZZ_REQUIRE(static_cast<size_t>(image->width()) * static_cast<size_t>(image->height()) <= kPixelCap);
  const platform::RgbImage small = image->thumbnail(64);
  FUZZ_REQUIRE(small.width() <= 64 && small.height() <= 64);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {{"jpeg", platform::JpegCodec::encode(pattern(40, 30))},
          {"jpeg_low_quality", platform::JpegCodec::encode(pattern(17, 9), 20)},
          // Each scan of a progressive image is a pass over all its pixels.
          {"jpeg_many_scans", testing_support::progressiveJpegOfScans(600)},
          {"png", platform::PngCodec::encode(pattern(40, 30))},
          {"png_one_pixel", platform::PngCodec::encode(pattern(1, 1))}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::RgbImage::setMaximumPixels(kPixelCap);
  const std::span<const uint8_t> bytes(data, size);
  check(platform::JpegCodec::decode(bytes));
  check(platform::PngCodec::decode(bytes));
  return 0;
}
