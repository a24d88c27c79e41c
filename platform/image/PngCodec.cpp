/*
 * Encodes through libpng's simplified interface and decodes through its row-by-row one, bringing
 * the picture to 8-bit RGB with the alpha split off on request. PngDecoding holds what must
 * survive a jump out of the library: its callbacks read from the caller's bytes, which must stay
 * valid meanwhile, and leave the reason for a failure where decode finds it.
 */
#include "PngCodec.h"

#include <png.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

std::optional<RgbImage> refusePng(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

// One decoding: the library's state, reading the bytes given, and what its callbacks tell decode. A failure or a
// read past the bytes jumps back to decode with the reason.
struct PngDecoding {
  explicit PngDecoding(std::span<const uint8_t> data) : bytes(data) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &failed, &warned);
    if (png) info = png_create_info_struct(png);
    if (png) png_set_read_fn(png, this, &readBytes);
  }
  ~PngDecoding() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
  PngDecoding(const PngDecoding&) = delete;
  PngDecoding& operator=(const PngDecoding&) = delete;

  static PngDecoding& of(png_structp png) { return *static_cast<PngDecoding*>(png_get_io_ptr(png)); }

  [[noreturn]] static void failed(png_structp png, png_const_charp message) {
    auto& decoding = *static_cast<PngDecoding*>(png_get_error_ptr(png));
    decoding.reason = message;
    // libpng requires that its error handler never return, so control goes to the setjmp in
    // decode.
    png_longjmp(png, 1);
  }
  static void warned(png_structp, png_const_charp) {}
  static void readBytes(png_structp png, png_bytep data, size_t size) {
    PngDecoding& decoding = of(png);
    // Compared by subtraction because at never passes the size, whereas at + size could overflow.
    if (size > decoding.bytes.size() - decoding.at) png_error(png, "the PNG data is short");
    std::copy_n(decoding.bytes.data() + decoding.at, size, data);
    decoding.at += size;
  }

  std::span<const uint8_t> bytes;
  size_t at = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string reason;
  std::vector<uint8_t> pixels;
};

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
  // Without a buffer this call only works out the size; the second one writes the file and sets
  // size to the bytes used.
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

std::optional<RgbImage> PngCodec::decode(std::span<const uint8_t> bytes, std::string* error,
                                        const std::function<bool()>& stopAsked, std::vector<uint8_t>* alpha) {
  // Cleared before anything can fail, so a refused file or one without transparency leaves it
  // empty.
  if (alpha) alpha->clear();
  // On the heap: the library's failures jump back here, past which nothing local may have changed.
  auto decoding = std::make_unique<PngDecoding>(bytes);
  png_structp png = decoding->png;
  png_infop info = decoding->info;
  if (!png || !info) return refusePng(error, "the PNG decoder could not start");
  if (setjmp(png_jmpbuf(png)) != 0) return refusePng(error, decoding->reason);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || static_cast<size_t>(width) * height > RgbImage::maximumPixels()) {
    return refusePng(error, "the image has more pixels than allowed");
  }
  // Palettes, greys under 8 bits and tRNS transparency are expanded, 16-bit samples cut to 8 and
  // grey spread over RGB, leaving three channels, or four with alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  const bool transparent =
      (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool keepAlpha = alpha && transparent;
  if (!keepAlpha) png_set_strip_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t channels = keepAlpha ? 4 : 3;
  const size_t rowSize = static_cast<size_t>(width) * channels;
  // png_read_row writes as many bytes as the library reckons for a row, so a larger count would
  // overrun the buffer: 100 pixels need 300 bytes, or 400 with alpha.
  if (png_get_rowbytes(png, info) != rowSize) return refusePng(error, "the PNG rows are not of 8-bit samples");
  decoding->pixels.resize(rowSize * height);
  // An interlaced file takes seven passes, each filling in pixels among those of the passes
  // before, so the rows must be kept between passes; other files take one.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 row = 0; row < height; ++row) {
      if (stopAsked && stopAsked()) return refusePng(error, "stopped");
      png_read_row(png, decoding->pixels.data() + row * rowSize, nullptr);
    }
  }
  // Reads on to the closing chunk, so a file cut off after its last row is refused as well.
  png_read_end(png, nullptr);
  std::vector<uint8_t> pixels = std::move(decoding->pixels);
  if (keepAlpha) {
    const size_t count = static_cast<size_t>(width) * height;
    alpha->resize(count);
    for (size_t pixel = 0; pixel < count; ++pixel) {
      // Packs in place from the front: pixel 2 moves from byte 8 to byte 6, and since writing
      // never overtakes reading, no unread byte is lost.
      std::copy_n(&pixels[pixel * 4], 3, &pixels[pixel * 3]);
      (*alpha)[pixel] = pixels[pixel * 4 + 3];
    }
    pixels.resize(count * 3);
  }
  return RgbImage::adopt(std::move(pixels), static_cast<int>(width), static_cast<int>(height),
                         static_cast<size_t>(width) * 3);
}

}  // namespace platform
