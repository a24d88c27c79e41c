#pragma once

#include "RgbImage.h"

#include <optional>
#include <span>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// JPEG files of RGB images.
class JpegCodec {
 public:
  static constexpr int kDefaultQuality = 90;

  // Baseline JPEG with 4:2:0 chroma.
  static std::vector<uint8_t> encode(const RgbImage& image, int quality = kDefaultQuality);
  // Images of inks (CMYK, YCCK) come out in RGB. None, with the reason (also logged), for data that is corrupt,
  // short, of more pixels than images may have, or of scans that would pass over the image more than 32 times
  // (checked before decoding) or number over 500. stopAsked is asked between two rows of a pass over the file or
  // of the image: a stop ends the decoding there with none, the reason "stopped", unlogged.
  static std::optional<RgbImage> decode(std::span<const uint8_t> bytes, std::string* error = nullptr,
                                        const std::function<bool()>& stopAsked = {});
};

}  // namespace platform
