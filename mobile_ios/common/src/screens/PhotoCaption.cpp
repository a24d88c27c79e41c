/*
 * Turns the companion text of an offline photo into coordinates, the coordinates into a translated
 * caption, and draws that caption onto the JPEG. Parsing is lenient: parts that cannot be used are
 * skipped or read as zero or no time, so parse() has no failure result. draw() can fail, and then
 * returns nothing.
 */
#include "PhotoCaption.h"

#include "DateText.h"
#include "FormatTranslated.h"
#include "Helpers.h"
#include "JpegCodec.h"
#include "OpaqueBitmap.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

// Later times do not fit the system clock.
constexpr int64_t kLastMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()).count();

// Empty pieces are kept, and there is always at least one: "a&&b" gives "a", "" and "b". In
// parse(), "lat=" thus has two pieces and reads as 0, while "lat=1=2" has three and is ignored.
// The pieces point into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The number at the start of the text after blanks, as a float: 0 when there is none or it is not finite.
float leadingFloat(std::string_view text) {
  // strtof() needs a terminating null, which a view does not promise.
  const std::string copy(text);
  const float value = std::strtof(copy.c_str(), nullptr);
  // "nan", "inf" and numbers too large for a float, such as "1e99", end up as 0.
  return std::isfinite(value) ? value : 0;
}

std::optional<int64_t> leadingMillis(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // from_chars() accepts neither leading blanks nor a plus sign, so both are skipped by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text after the digits is ignored, so "1700x" gives 1700. The upper bound keeps the conversion
  // to the system clock's finer unit in text() from overflowing.
  if (error != std::errc() || value < 0 || value > kLastMillis) return std::nullopt;
  return value;
}

}  // namespace

// Keys may come in any order and the last one wins, so an unusable "time" after a good one clears
// it.
PhotoCoordinates PhotoCaption::parse(std::string_view companion) {
  PhotoCoordinates coordinates;
  for (std::string_view part : split(companion, '&')) {
    const std::vector<std::string_view> pieces = split(part, '=');
    if (pieces.size() != 2) continue;
    if (pieces[0] == "lat") {
      coordinates.latitude = leadingFloat(pieces[1]);
    } else if (pieces[0] == "long") {
      coordinates.longitude = leadingFloat(pieces[1]);
    } else if (pieces[0] == "time") {
      coordinates.timeMillis = leadingMillis(pieces[1]);
    }
  }
  return coordinates;
}

std::string PhotoCaption::text(const PhotoCoordinates& coordinates) {
  std::string date;
  if (coordinates.timeMillis) {
    date = platform::longDateTimeText(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(*coordinates.timeMillis))));
  }
  return formatTranslated(translate("GPS_COORDINATES"), coordinates.latitude, coordinates.longitude, date);
}

std::optional<std::vector<uint8_t>> PhotoCaption::draw(std::span<const uint8_t> jpeg, const std::string& caption) {
  const std::optional<platform::RgbImage> photo = platform::JpegCodec::decode(jpeg);
  if (!photo) return std::nullopt;
  const auto bitmap = platform::OpaqueBitmap::create(photo->width(), photo->height());
  if (!bitmap) return std::nullopt;
  // The photo goes down first, so that the caption lies over it.
  bitmap->drawImage(*photo, 0, 0);
  bitmap->drawCaption(caption, 5, 0);
  return platform::JpegCodec::encode(bitmap->image(), kQuality);
}
