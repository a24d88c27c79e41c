#pragma once

#include "CMediaType.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The bitmap header inside both video information blocks, little-endian: at offset 48 of a FORMAT_VIDEOINFO
// block, at offset 72 of a FORMAT_VIDEOINFO2 block.
struct BitmapHeader {
  static constexpr size_t kSize = 40;
  static constexpr size_t kVideoInfoOffset = 48;
  static constexpr size_t kVideoInfo2Offset = 72;

  uint32_t headerSize = kSize;
  int32_t width = 0;
  // Negative for an image stored top-down.
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitsPerPixel = 0;
  // The codec's four-character code.
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t horizontalResolution = 0;
  int32_t verticalResolution = 0;
  uint32_t coloursUsed = 0;
  uint32_t importantColours = 0;

  // The header of a video media type, or nothing when the format type is neither video information block, the
  // block does not hold the header at its offset, or the width, the height or the image size lie outside
  // media_format_limits; the reason then goes to rejection when given.
  static std::optional<BitmapHeader> read(const CMediaType& type, std::string* rejection = nullptr);
  // Writes kSize bytes.
  void write(uint8_t* bytes) const;

  // The fields in their order in the block.
  template <class Header, class Visit>
  static constexpr void forEachField(Header& header, Visit&& visit) {
    visit(header.headerSize);
    visit(header.width);
    visit(header.height);
    visit(header.planes);
    visit(header.bitsPerPixel);
    visit(header.compression);
    visit(header.imageSize);
    visit(header.horizontalResolution);
    visit(header.verticalResolution);
    visit(header.coloursUsed);
    visit(header.importantColours);
  }

  friend bool operator==(const BitmapHeader&, const BitmapHeader&) = default;
};
