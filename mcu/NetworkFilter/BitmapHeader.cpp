#include "BitmapHeader.h"

#include "MediaFormatLimits.h"

#include <boost/endian/conversion.hpp>

#include <cstdlib>

using boost::endian::load_little_s32;
using boost::endian::load_little_u16;
using boost::endian::load_little_u32;
using boost::endian::store_little_s32;
using boost::endian::store_little_u16;
using boost::endian::store_little_u32;

namespace limits = media_format_limits;

namespace {

std::nullopt_t reject(std::string* rejection, std::string reason) {
  if (rejection) *rejection = std::move(reason);
  return std::nullopt;
}

bool isDimension(int64_t value) { return value >= limits::kMinDimension && value <= limits::kMaxDimension; }

}  // namespace

std::optional<BitmapHeader> BitmapHeader::read(const CMediaType& type, std::string* rejection) {
  size_t offset = 0;
  if (type.formatType == FORMAT_VIDEOINFO) {
    offset = kVideoInfoOffset;
  } else if (type.formatType == FORMAT_VIDEOINFO2) {
    offset = kVideoInfo2Offset;
  } else {
    return reject(rejection, "the format block is not a video information block");
  }
  if (type.format.size() < offset + kSize) {
    return reject(rejection, "a video information block of " + std::to_string(type.format.size()) + " bytes, under " +
                                 std::to_string(offset + kSize));
  }
  const uint8_t* bytes = type.format.data() + offset;
  BitmapHeader header;
  header.headerSize = load_little_u32(bytes);
  header.width = load_little_s32(bytes + 4);
  header.height = load_little_s32(bytes + 8);
  header.planes = load_little_u16(bytes + 12);
  header.bitsPerPixel = load_little_u16(bytes + 14);
  header.compression = load_little_u32(bytes + 16);
  header.imageSize = load_little_u32(bytes + 20);
  header.horizontalResolution = load_little_s32(bytes + 24);
  header.verticalResolution = load_little_s32(bytes + 28);
  header.coloursUsed = load_little_u32(bytes + 32);
  header.importantColours = load_little_u32(bytes + 36);

  const int64_t width = header.width;
  const int64_t height = std::llabs(static_cast<int64_t>(header.height));
  if (!isDimension(width) || !isDimension(height)) {
    return reject(rejection,
                  "an image of " + std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels");
  }
  if (header.imageSize > width * height * limits::kMaxBytesPerPixel) {
    return reject(rejection, "an image size of " + std::to_string(header.imageSize) + " bytes for " +
                                 std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }
  return header;
}

void BitmapHeader::write(uint8_t* bytes) const {
  store_little_u32(bytes, headerSize);
  store_little_s32(bytes + 4, width);
  store_little_s32(bytes + 8, height);
  store_little_u16(bytes + 12, planes);
  store_little_u16(bytes + 14, bitsPerPixel);
  store_little_u32(bytes + 16, compression);
  store_little_u32(bytes + 20, imageSize);
  store_little_s32(bytes + 24, horizontalResolution);
  store_little_s32(bytes + 28, verticalResolution);
  store_little_u32(bytes + 32, coloursUsed);
  store_little_u32(bytes + 36, importantColours);
}
