#pragma once

#include "RgbImage.h"

#include <functional>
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
  // colour type is read as RGB; transparency is kept in alpha, one byte a pixel, when it is given and the image has
  // some (else it is dropped and alpha left empty). The decoding asks stopAsked before each row of each pass: a stop
  // ends it there with none, the reason "stopped".
  static std::optional<RgbImage> decode(std::span<const uint8_t> bytes, std::string* error = nullptr,
                                        const std::function<bool()>& stopAsked = {},
                                        std::vector<uint8_t>* alpha = nullptr);
};

}  // namespace platform
