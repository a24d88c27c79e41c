#include "Image.h"

#include "FileOps.h"
#include "JpegCodec.h"
#include "Paths.h"
#include "PngCodec.h"

#include <png.h>

#include <algorithm>
#include <iterator>
#include <stop_token>
#include <utility>
#include <vector>

namespace ui {
namespace {

struct Decoded {
  std::optional<platform::RgbImage> pixels;
  std::vector<uint8_t> alpha;
};

// A PNG with transparency keeps it as a coverage plane beside its colours; an opaque one has none.
Decoded decodePng(std::span<const uint8_t> bytes) {
  png_image description{};
  description.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&description, bytes.data(), bytes.size())) return {};
  const bool transparent = (description.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const size_t count = static_cast<size_t>(description.width) * description.height;
  if (!transparent || count > platform::RgbImage::maximumPixels()) {
    png_image_free(&description);
    return {platform::PngCodec::decode(bytes), {}};
  }
  description.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(count * 4);
  if (!png_image_finish_read(&description, nullptr, rgba.data(), static_cast<png_int_32>(description.width * 4),
                             nullptr)) {
    return {};
  }
  std::vector<uint8_t> rgb(count * 3);
  std::vector<uint8_t> alpha(count);
  for (size_t pixel = 0; pixel < count; ++pixel) {
    std::copy_n(&rgba[pixel * 4], 3, &rgb[pixel * 3]);
    alpha[pixel] = rgba[pixel * 4 + 3];
  }
  const int width = static_cast<int>(description.width);
  return {platform::RgbImage::adopt(std::move(rgb), width, static_cast<int>(description.height),
                                    static_cast<size_t>(width) * 3),
          std::move(alpha)};
}

// A PNG decodes whole once started; a JPEG stops between two rows.
Decoded decode(std::span<const uint8_t> bytes, std::stop_token stop = {}) {
  static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
  if (stop.stop_requested()) return {};
  if (bytes.size() >= sizeof(kPngSignature) &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    return decodePng(bytes);
  }
  return {platform::JpegCodec::decode(bytes, nullptr, std::move(stop)), {}};
}

// None for what cannot be read, a folder among them.
std::optional<std::string> readAll(const std::string& path) { return platform::fileops::readFile(path); }

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

ImagePtr Image::named(const std::string& name) {
  Decoded decoded;
  // A name never leaves the resources' folder.
  const bool plain = !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                     name != "." && name != "..";
  if (plain) {
    auto path = name.find('.') == std::string::npos ? platform::pathForResource(name, "png")
                                                    : platform::pathForResource(name, "");
    if (path) {
      if (auto bytes = readAll(path->string())) decoded = decode(bytesOf(*bytes));
    }
  }
  return ImagePtr(new Image(name, std::move(decoded.pixels), std::move(decoded.alpha)));
}

ImagePtr Image::fromFile(const std::string& path) {
  auto bytes = readAll(path);
  if (!bytes) return nullptr;
  return fromEncoded(bytesOf(*bytes), path);
}

ImagePtr Image::fromEncoded(std::span<const uint8_t> bytes, std::string name, std::stop_token stop) {
  Decoded decoded = decode(bytes, stop);
  if (!decoded.pixels || stop.stop_requested()) return nullptr;
  return ImagePtr(new Image(std::move(name), std::move(decoded.pixels), std::move(decoded.alpha)));
}

ImagePtr Image::fromRgb(platform::RgbImage pixels, std::string name) {
  return ImagePtr(new Image(std::move(name), std::move(pixels)));
}

Size Image::size() const {
  if (!pixels) return {};
  return {static_cast<double>(pixels->width()), static_cast<double>(pixels->height())};
}

}  // namespace ui
