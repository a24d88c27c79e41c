#pragma once

#include "Geometry.h"
#include "RgbImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <functional>
#include <string>
#include <vector>

namespace ui {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

// An image to show: its pixels as a shared RGB image, the coverage of each pixel when the image has transparency,
// and the name it was made from, kept so that tests and the renderer can tell images apart. A bundle image that
// is missing keeps its name and has no pixels.
class Image {
 public:
  // The bundle resource of that name in the resources' folder ("name.png", or the name as given when it has an
  // extension). Always an image: a missing or undecodable resource gives one without pixels.
  static ImagePtr named(const std::string& name);
  // A PNG or JPEG file; none when it cannot be read (a folder, say) or decoded.
  static ImagePtr fromFile(const std::string& path);
  // JPEG or PNG bytes; none when they do not decode, or once stopAsked, asked before each row decoded, said stop.
  static ImagePtr fromEncoded(std::span<const uint8_t> bytes, std::string name = "",
                              const std::function<bool()>& stopAsked = {});
  static ImagePtr fromRgb(platform::RgbImage pixels, std::string name = "");

  const std::string& name() const { return imageName; }
  bool hasPixels() const { return pixels.has_value(); }
  const std::optional<platform::RgbImage>& rgb() const { return pixels; }
  // One byte per pixel, row by row (0 transparent, 255 opaque); empty for an opaque image.
  const std::vector<uint8_t>& alpha() const { return coverage; }
  // In pixels, which are points here; zero without pixels.
  Size size() const;

 private:
  Image(std::string name, std::optional<platform::RgbImage> pixels, std::vector<uint8_t> alpha = {})
      : imageName(std::move(name)), pixels(std::move(pixels)), coverage(std::move(alpha)) {}

  std::string imageName;
  std::optional<platform::RgbImage> pixels;
  std::vector<uint8_t> coverage;
};

}  // namespace ui
