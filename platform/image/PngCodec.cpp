#include "PngCodec.h"

#include <png.h>

#include <stdexcept>

namespace platform {
namespace {

std::optional<RgbImage> refusePng(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> PngCodec::encode(const RgbImage& image) {
  png_image description{};
  description.version = PNG_IMAGE_VERSION;
  description.width = static_cast<png_uint_32>(image.width());
  description.height = static_cast<png_uint_32>(image.height());
  description.format = PNG_FORMAT_RGB;
  // For 8-bit samples the row stride counts bytes, so padded rows are written as they are.
  const auto stride = static_cast<png_int_32>(image.rowSize());
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&description, nullptr, &size, 0, image.row(0), stride, nullptr)) {
    throw std::runtime_error(std::string("PNG encoding failed: ") + description.message);
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&description, bytes.data(), &size, 0, image.row(0), stride, nullptr)) {
    throw std::runtime_error(std::string("PNG encoding failed: ") + description.message);
  }
  bytes.resize(size);
  return bytes;
}

std::optional<RgbImage> PngCodec::decode(std::span<const uint8_t> bytes, std::string* error) {
  png_image description{};
  description.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&description, bytes.data(), bytes.size())) {
    return refusePng(error, description.message);
  }
  if (static_cast<size_t>(description.width) * description.height > RgbImage::maximumPixels()) {
    png_image_free(&description);
    return refusePng(error, "the image has more pixels than allowed");
  }
  description.format = PNG_FORMAT_RGB;
  const size_t rowSize = static_cast<size_t>(description.width) * 3;
  std::vector<uint8_t> pixels(rowSize * description.height);
  if (!png_image_finish_read(&description, nullptr, pixels.data(), static_cast<png_int_32>(rowSize), nullptr)) {
    return refusePng(error, description.message);
  }
  return RgbImage::adopt(std::move(pixels), static_cast<int>(description.width), static_cast<int>(description.height),
                         rowSize);
}

}  // namespace platform
