/*
 * Loads images from resources, files, encoded bytes or raw RGB into shared read-only objects.
 * Encoded sources all go through decode, which picks the codec from the leading bytes, not from a
 * file extension. The factories differ on failure: named still returns an image, without pixels,
 * while fromFile and fromEncoded return null. A stop callback lets the caller of fromEncoded
 * abandon a long decode, which then counts as a failure.
 */
#include "Image.h"

#include "FileOps.h"
#include "JpegCodec.h"
#include "Paths.h"
#include "PngCodec.h"

#include <algorithm>
#include <iterator>
#include <functional>
#include <utility>
#include <vector>

namespace ui {
namespace {

struct Decoded {
  std::optional<platform::RgbImage> pixels;
  std::vector<uint8_t> alpha;
};

// A PNG with transparency keeps it as a coverage plane beside its colours; an opaque one has none. Either decoding
// asks stopAsked between two rows.
Decoded decode(std::span<const uint8_t> bytes, const std::function<bool()>& stopAsked = {}) {
  static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
  if (stopAsked && stopAsked()) return {};
  // The size check keeps std::equal from reading past the end of short input. Anything without the
  // signature is tried as JPEG.
  if (bytes.size() >= sizeof(kPngSignature) &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    Decoded decoded;
    decoded.pixels = platform::PngCodec::decode(bytes, nullptr, stopAsked, &decoded.alpha);
    // A decode that failed or was stopped may have filled part of the plane, which must not be
    // kept without its pixels.
    if (!decoded.pixels) decoded.alpha.clear();
    return decoded;
  }
  return {platform::JpegCodec::decode(bytes, nullptr, stopAsked), {}};
}

// None for what cannot be read, a folder among them.
std::optional<std::string> readAll(const std::string& path) { return platform::fileops::readFile(path); }

// The span only borrows, so the string must outlive it.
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
    // "logo" is looked up as a png resource, while "logo.jpg" is looked up as given.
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

ImagePtr Image::fromEncoded(std::span<const uint8_t> bytes, std::string name,
                              const std::function<bool()>& stopAsked) {
  Decoded decoded = decode(bytes, stopAsked);
  if (!decoded.pixels) return nullptr;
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
