/*
 * Extracts the bitmap header from a video media type's format block and writes one back. The
 * format type selects the offset, the block length is checked before any byte is loaded, and the
 * loaded dimensions then bound the image size.
 */
#include "BitmapHeader.h"

#include "FormatRecord.h"
#include "MediaFormatLimits.h"

#include <cstdlib>

namespace limits = media_format_limits;
using format_record::reject;

// Ties the visited fields to the 40 bytes on the wire: nine of 4 bytes and two of 2.
static_assert(format_record::packedSize<BitmapHeader>() == BitmapHeader::kSize);

namespace {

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
  // The block must reach 88 bytes for the first kind and 112 for the second.
  if (type.format.size() < offset + kSize) {
    return reject(rejection, "a video information block of " + std::to_string(type.format.size()) + " bytes, under " +
                                 std::to_string(offset + kSize));
  }
  BitmapHeader header;
  format_record::load(header, type.format.data() + offset);

  const int64_t width = header.width;
  // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits.
  const int64_t height = std::llabs(static_cast<int64_t>(header.height));
  if (!isDimension(width) || !isDimension(height)) {
    return reject(rejection,
                  "an image of " + std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels");
  }
  // An image size of 0 passes; only the upper bound is checked.
  if (header.imageSize > width * height * limits::kMaxBytesPerPixel) {
    return reject(rejection, "an image size of " + std::to_string(header.imageSize) + " bytes for " +
                                 std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }
  return header;
}

void BitmapHeader::write(uint8_t* bytes) const { format_record::store(*this, bytes); }
