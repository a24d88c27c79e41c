#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where and when an offline photo was taken, as its companion text tells: "lat=<degrees>&long=<degrees>&
// time=<milliseconds since 1970>".
struct PhotoCoordinates {
  float latitude = 0;
  float longitude = 0;
  std::optional<int64_t> timeMillis;

  bool operator==(const PhotoCoordinates&) const = default;
};

// The caption drawn on an offline photo sent through the whiteboard: the coordinates and the time it was taken.
class PhotoCaption {
 public:
  // The JPEG quality of a captioned photo.
  static constexpr int kQuality = 50;

  // Parts are split at "&", each at "="; a part that does not give exactly two pieces is ignored. A number is read
  // from the start of its value (0 when it has none); a time before 1970 or beyond the system clock counts as none.
  static PhotoCoordinates parse(std::string_view companion);
  // "GPS_COORDINATES" with the latitude, the longitude and the time as a long local date and time (empty when
  // none).
  static std::string text(const PhotoCoordinates& coordinates);
  // The photo with the caption drawn at (5, 0), encoded again; none when the photo cannot be decoded.
  static std::optional<std::vector<uint8_t>> draw(std::span<const uint8_t> jpeg, const std::string& caption);
};
