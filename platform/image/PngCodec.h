#pragma once

#include "RgbImage.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// PNG files of RGB images.
class PngCodec {
 public:
  static std::vector<uint8_t> encode(const RgbImage& image);
  // None, with the reason, for data that is corrupt, short, or of more pixels than images may have. Any PNG
  // colour type is read as RGB, transparency dropped.
  static std::optional<RgbImage> decode(std::span<const uint8_t> bytes, std::string* error = nullptr);
};

}  // namespace platform
