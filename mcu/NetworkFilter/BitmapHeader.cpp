#include "BitmapHeader.h"

#include "MediaFormatLimits.h"
#include "ZenByteOrder.h"

#include <cstdlib>

using byte_order::loadLittleEndian;
using byte_order::storeLittleEndian;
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
  header.headerSize = loadLittleEndian<uint32_t>(bytes);
  header.width = loadLittleEndian<int32_t>(bytes + 4);
  header.height = loadLittleEndian<int32_t>(bytes + 8);
  header.planes = loadLittleEndian<uint16_t>(bytes + 12);
  header.bitsPerPixel = loadLittleEndian<uint16_t>(bytes + 14);
  header.compression = loadLittleEndian<uint32_t>(bytes + 16);
  header.imageSize = loadLittleEndian<uint32_t>(bytes + 20);
  header.horizontalResolution = loadLittleEndian<int32_t>(bytes + 24);
  header.verticalResolution = loadLittleEndian<int32_t>(bytes + 28);
  header.coloursUsed = loadLittleEndian<uint32_t>(bytes + 32);
  header.importantColours = loadLittleEndian<uint32_t>(bytes + 36);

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
  storeLittleEndian(bytes, headerSize);
  storeLittleEndian(bytes + 4, width);
  storeLittleEndian(bytes + 8, height);
  storeLittleEndian(bytes + 12, planes);
  storeLittleEndian(bytes + 14, bitsPerPixel);
  storeLittleEndian(bytes + 16, compression);
  storeLittleEndian(bytes + 20, imageSize);
  storeLittleEndian(bytes + 24, horizontalResolution);
  storeLittleEndian(bytes + 28, verticalResolution);
  storeLittleEndian(bytes + 32, coloursUsed);
  storeLittleEndian(bytes + 36, importantColours);
}
