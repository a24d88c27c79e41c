#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The frames of a Speex bit stream walked header by header, as the library's decoder of a mode reads them: the
// narrowband modes and their sizes, in-band requests and what they carry, wideband layers and their sub-modes, the
// terminator. The sizes are the codec's fixed tables. Bits the walk accepts the library decodes without a word; what
// it refuses, the library would refuse with a line on standard error, find ended early, or read past its end.
namespace speex_frames {

// The decoder's mode: the layers it reads above narrowband.
enum class Band { Narrow, Wide, UltraWide };

// Causes of a refusal.
inline constexpr const char* kNoSuchNarrowbandMode = "no such narrowband mode";
inline constexpr const char* kNoSuchWidebandMode = "no such wideband sub-mode";
inline constexpr const char* kUnskippableLayer = "empty or unknown wideband layer before a narrowband frame";
inline constexpr const char* kTooManyLayers = "more than two wideband layers";
inline constexpr const char* kEndBeforeLastFrame = "end of stream before the last frame";
inline constexpr const char* kPastTheEnd = "frame longer than the packet";

struct Fault {
  const char* cause;
  uint32_t frame;  // from 1
};

// Why the first frames (their count given) of the bits, most significant bit first, do not add up for a decoder of
// the band; none when every one is whole. Bits after the last frame are not read.
std::optional<Fault> check(std::span<const uint8_t> bits, uint32_t frames, Band band);

}  // namespace speex_frames
