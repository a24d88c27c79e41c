// An offline photo's companion text as the device holds it: any bytes through the caption's parsing, its text and
// its drawing on a small photo. The coordinates read are finite, a time is one the clock can hold, and the photo
// comes back as a JPEG of its own size, whatever the caption holds.
#include "FuzzSupport.h"
#include "Helpers.h"
#include "JpegCodec.h"
#include "PhotoCaption.h"
#include "ScratchFile.h"
#include "ZenLog.h"

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 32;

fuzz_support::Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> jpeg = [] {
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3, 80);
    return platform::JpegCodec::encode(*platform::RgbImage::adopt(std::move(pixels), kWidth, kHeight, kWidth * 3));
  }();
  return jpeg;
}

// The caption's format as the bundle gives it, without the bundle.
void loadFormat() {
  static const bool loaded = [] {
    const fuzz_support::ScratchFile file("translations.txt");
    const std::string line = "\"GPS_COORDINATES\" = \"Lat %.5f, Long %.5f, %@\"\n";
    return file.write(reinterpret_cast<const uint8_t*>(line.data()), line.size()) && loadTranslations(file.path());
  }();
  FUZZ_REQUIRE(loaded);
}

void checkDrawn(const std::string& caption) {
  const std::optional<std::vector<uint8_t>> drawn = PhotoCaption::draw(photo(), caption);
  FUZZ_REQUIRE(drawn.has_value());
  const std::optional<platform::RgbImage> image = platform::JpegCodec::decode(*drawn);
  FUZZ_REQUIRE(image && image->width() == kWidth && image->height() == kHeight);
}

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  return {
      {"all", bytesOf("lat=48.85341&long=2.3488&time=1565000000000")},
      {"no_time", bytesOf("long=-122.4194&lat=37.7749")},
      {"odd_parts", bytesOf("&&lat=1=2&long&time=-5&lat=1e99&time=99999999999999999999")},
      {"utf8", bytesOf("lat=48.8\xc3\xa9&long=\xe2\x82\xac&time=0\xff")},
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZenLog::setMask(0);
  loadFormat();
  const std::string_view companion(reinterpret_cast<const char*>(data), size);
  const PhotoCoordinates coordinates = PhotoCaption::parse(companion);
  FUZZ_REQUIRE(std::isfinite(coordinates.latitude) && std::isfinite(coordinates.longitude));
  if (coordinates.timeMillis) {
    FUZZ_REQUIRE(*coordinates.timeMillis >= 0);
    FUZZ_REQUIRE(*coordinates.timeMillis <= std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::duration::max())
                                                .count());
  }
  const std::string caption = PhotoCaption::text(coordinates);
  FUZZ_REQUIRE(caption.starts_with("Lat "));
  checkDrawn(caption);
  // The companion's own bytes as a caption: whatever a file holds is drawn or refused, never a fault.
  checkDrawn(std::string(companion));
  return 0;
}
