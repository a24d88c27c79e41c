// Received images: any bytes go through the JPEG and the PNG decoder under a pixel cap; an image either decoder
// takes has the size it claims and gives a thumbnail. An image to show keeps one coverage byte per pixel when it
// has transparency.
#include "FuzzSupport.h"
#include "Image.h"
#include "JpegBytes.h"
#include "JpegCodec.h"
#include "PngCodec.h"
#include "RgbImage.h"

namespace {

constexpr size_t kPixelCap = 4'000'000;
using fuzz_support::Bytes;

// 2 x 2 with transparency, which our encoder does not write: red, clear; blue at half coverage, clear.
const std::string kTransparentPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x06"
    "\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x13\x49\x44\x41\x54\x78\xda\x63\xf8\xcf\xc0\x00\x44\x60\xf0\xbf"
    "\x01\x44\x02\x00\x27\x6d\x03\x7e\x25\xbd\x8d\x70\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    76);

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
          // Each scan of a progressive image is a pass over all its pixels: refused past 32 passes.
          {"jpeg_many_scans", testing_support::progressiveJpegOfScans(600)},
          {"jpeg_scans_at_the_limit", testing_support::progressiveJpegOfScans(32, 64, 48)},
          {"jpeg_refinements", testing_support::progressiveJpegOfRefinements(10)},
          // Components that share an id, which the decoder takes.
          {"jpeg_repeated_id", testing_support::progressiveJpegOfLumaScans({1, 2, 1}, 45)},
          // Images of inks: CMYK without and with an Adobe marker, YCCK.
          {"jpeg_cmyk", testing_support::jpegOfFourComponents({{0, 128, 255, 64}, {40, 200, 90, 30}})},
          {"jpeg_cmyk_inverted", testing_support::jpegOfFourComponents({{255, 127, 0, 191}, {215, 55, 165, 225}}, 0)},
          {"jpeg_ycck", testing_support::jpegOfFourComponents({{200, 90, 160, 191}, {120, 128, 128, 0}}, 2)},
          {"png", platform::PngCodec::encode(pattern(40, 30))},
          {"png_one_pixel", platform::PngCodec::encode(pattern(1, 1))},
          {"png_alpha", Bytes(kTransparentPng.begin(), kTransparentPng.end())}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::RgbImage::setMaximumPixels(kPixelCap);
  const std::span<const uint8_t> bytes(data, size);
  check(platform::JpegCodec::decode(bytes));
  check(platform::PngCodec::decode(bytes));
  if (const ui::ImagePtr image = ui::Image::fromEncoded(bytes)) {
    check(image->rgb());
    const size_t pixels = static_cast<size_t>(image->rgb()->width()) * static_cast<size_t>(image->rgb()->height());
    FUZZ_REQUIRE(image->alpha().empty() || image->alpha().size() == pixels);
  }
  return 0;
}
