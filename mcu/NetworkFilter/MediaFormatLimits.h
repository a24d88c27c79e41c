#pragma once

#include <cstdint>

// What a media type read from the other side may declare. A pin sizes its one buffer from these values (one
// second of audio, one image), so each is bounded before any buffer is made from it.
namespace media_format_limits {

// Bytes of a format block; the largest block the system writes is 112.
inline constexpr uint32_t kMaxFormatLength = 4096;

inline constexpr uint16_t kMinChannels = 1;
inline constexpr uint16_t kMaxChannels = 8;
inline constexpr uint32_t kMinSamplesPerSecond = 1;
inline constexpr uint32_t kMaxSamplesPerSecond = 192000;

// Width, and the magnitude of height (negative for a top-down image).
inline constexpr int32_t kMinDimension = 1;
inline constexpr int32_t kMaxDimension = 4096;
// An image holds at most this many bytes per pixel.
inline constexpr uint32_t kMaxBytesPerPixel = 4;

}  // namespace media_format_limits
