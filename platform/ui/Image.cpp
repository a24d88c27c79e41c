#include "Image.h"

#include "JpegCodec.h"
#include "Paths.h"
#include "PngCodec.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace ui {
namespace {

std::optional<platform::RgbImage> decode(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
  if (bytes.size() >= sizeof(kPngSignature) &&
      std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
    return platform::PngCodec::decode(bytes);
  }
  return platform::JpegCodec::decode(bytes);
}

std::optional<std::vector<uint8_t>> readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

ImagePtr Image::named(const std::string& name) {
  std::optional<platform::RgbImage> pixels;
  // A name never leaves the resources' folder.
  const bool plain = !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                     name != "." && name != "..";
  if (plain) {
    auto path = name.find('.') == std::string::npos ? platform::pathForResource(name, "png")
                                                    : platform::pathForResource(name, "");
    if (path) {
      if (auto bytes = readAll(path->string())) pixels = decode(*bytes);
    }
  }
  return ImagePtr(new Image(name, std::move(pixels)));
}

ImagePtr Image::fromFile(const std::string& path) {
  auto bytes = readAll(path);
  if (!bytes) return nullptr;
  return fromEncoded(*bytes, path);
}

ImagePtr Image::fromEncoded(std::span<const uint8_t> bytes, std::string name) {
  auto pixels = decode(bytes);
  if (!pixels) return nullptr;
  return ImagePtr(new Image(std::move(name), std::move(pixels)));
}

ImagePtr Image::fromRgb(platform::RgbImage pixels, std::string name) {
  return ImagePtr(new Image(std::move(name), std::move(pixels)));
}

Size Image::size() const {
  if (!pixels) return {};
  return {static_cast<double>(pixels->width()), static_cast<double>(pixels->height())};
}

}  // namespace ui
