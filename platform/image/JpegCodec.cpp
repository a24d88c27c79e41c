#include "JpegCodec.h"

#include "PlatformLog.h"

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>

namespace platform {
namespace {

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

std::optional<RgbImage> refuse(std::string* error, std::string reason) {
  writeLog("JPEG image not decoded: " + reason);
  if (error) *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> JpegCodec::encode(const RgbImage& image, int quality) {
  Handle compressor(tjInitCompress(), tjDestroy);
  if (!compressor) throw std::runtime_error("cannot start the JPEG encoder");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(compressor.get(), image.row(0), image.width(), static_cast<int>(image.rowSize()), image.height(),
                  TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
    tjFree(jpeg);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor.get()));
  }
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

std::optional<RgbImage> JpegCodec::decode(std::span<const uint8_t> bytes, std::string* error) {
  Handle decompressor(tjInitDecompress(), tjDestroy);
  if (!decompressor) return refuse(error, "cannot start the JPEG decoder");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decompressor.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) !=
      0) {
    return refuse(error, tjGetErrorStr2(decompressor.get()));
  }
  if (width <= 0 || height <= 0 ||
      static_cast<size_t>(width) * static_cast<size_t>(height) > RgbImage::maximumPixels()) {
    return refuse(error, "the image has more pixels than allowed");
  }
  const size_t rowSize = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> pixels(rowSize * static_cast<size_t>(height));
  // A warning (short or corrupt data) is a failure: never a partial image. Each scan of a progressive image
  // costs a pass over all its pixels: past a few hundred the decoder stops.
  if (tjDecompress2(decompressor.get(), bytes.data(), bytes.size(), pixels.data(), width, static_cast<int>(rowSize),
                    height, TJPF_RGB, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    return refuse(error, tjGetErrorStr2(decompressor.get()));
  }
  return RgbImage::adopt(std::move(pixels), width, height, rowSize);
}

}  // namespace platform
