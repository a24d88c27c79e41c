#pragma once

#include "BitmapHeader.h"
#include "CMediaType.h"
#include "CMediaTypeBufferred.h"
#include "Guid.h"
#include "WaveFormat.h"

#include <boost/endian/conversion.hpp>

#include <cstdint>
#include <vector>

// Media types as the conference client fills them, for the network filter's tests and fuzz seeds.
namespace testing_support {

inline constexpr uint32_t kFourCCH264 = 0x34363248;  // 'H264'

inline WaveFormat speexWaveFormat() {
  return WaveFormat{.formatTag = 0x3E55,
                    .channels = 1,
                    .samplesPerSecond = 16000,
                    .averageBytesPerSecond = 3200,
                    .blockAlign = 2,
                    .bitsPerSample = 16,
                    .extensionSize = 10};
}

// Speex audio with a 28-byte format block: the wave record and its 10-byte extension.
inline CMediaType speexAudioType(const WaveFormat& wave = speexWaveFormat()) {
  CMediaType type;
  type.majorType = MAJOR_AUDIO;
  type.subType = SUBTYPE_SPEEX;
  type.fixedSizeSamples = 1;
  type.formatType = FORMAT_WAVE;
  type.format.resize(WaveFormat::kSize + wave.extensionSize);
  wave.write(type.format.data());
  for (size_t index = WaveFormat::kSize; index < type.format.size(); ++index)
    type.format[index] = static_cast<uint8_t>(index);
  return type;
}

inline BitmapHeader videoBitmapHeader(int32_t width = 320, int32_t height = 240) {
  return BitmapHeader{
      .width = width,
      .height = height,
      .planes = 1,
      .bitsPerPixel = 24,
      .compression = kFourCCH264,
      .imageSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height < 0 ? -height : height) * 3};
}

// A video type whose format block is a video information block (FORMAT_VIDEOINFO, 88 bytes) or an extended one
// (FORMAT_VIDEOINFO2, 112 bytes), with its rectangles, bit rate and frame duration filled.
inline CMediaType videoType(const Guid& formatType, const BitmapHeader& header = videoBitmapHeader()) {
  using boost::endian::store_little_s32;
  using boost::endian::store_little_s64;
  using boost::endian::store_little_u32;
  const bool extended = formatType == FORMAT_VIDEOINFO2;
  const size_t headerOffset = extended ? BitmapHeader::kVideoInfo2Offset : BitmapHeader::kVideoInfoOffset;
  CMediaType type;
  type.majorType = MAJOR_VIDEO;
  type.subType = Guid::fromFourCC(header.compression);
  type.temporalCompression = 1;
  type.formatType = formatType;
  type.format.assign(headerOffset + BitmapHeader::kSize, 0);
  uint8_t* block = type.format.data();
  for (size_t rectangle : {size_t{0}, size_t{16}}) {
    store_little_s32(block + rectangle + 8, header.width);
    store_little_s32(block + rectangle + 12, header.height);
  }
  store_little_u32(block + 32, uint32_t{256000});
  store_little_s64(block + 40, int64_t{666666});
  if (extended) {
    store_little_u32(block + 56, uint32_t{4});
    store_little_u32(block + 60, uint32_t{3});
  }
  header.write(block + headerOffset);
  return type;
}

inline std::vector<uint8_t> flatten(const CMediaType& type) {
  CMediaTypeBufferred flat;
  flat.setMediaType(type);
  return std::vector<uint8_t>(flat.getBuffer(), flat.getBuffer() + flat.getBufferSize());
}

}  // namespace testing_support
