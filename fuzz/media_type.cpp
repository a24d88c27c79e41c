// Flat media types as a stream declaration carries them: any bytes through the check of received bytes, the
// rebuild and both format-block readers. Bytes that pass re-flatten to themselves up to the end of their format
// block, and a record a reader accepts lies within the limits and writes back to the bytes it was read from.
#include "BitmapHeader.h"
#include "CMediaTypeBufferred.h"
#include "FuzzSupport.h"
#include "MediaFormatLimits.h"
#include "MediaTypeSamples.h"
#include "WaveFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using fuzz_support::Bytes;
namespace limits = media_format_limits;

void checkWave(const CMediaType& type) {
  const std::optional<WaveFormat> wave = WaveFormat::read(type);
  if (!wave) return;
  FUZZ_REQUIRE(wave->channels >= limits::kMinChannels && wave->channels <= limits::kMaxChannels);
  FUZZ_REQUIRE(wave->samplesPerSecond >= limits::kMinSamplesPerSecond &&
               wave->samplesPerSecond <= limits::kMaxSamplesPerSecond);
  FUZZ_REQUIRE(WaveFormat::kSize + wave->extensionSize <= type.format.size());
  Bytes written(WaveFormat::kSize);
  wave->write(written.data());
  FUZZ_REQUIRE(std::equal(written.begin(), written.end(), type.format.begin()));
}

void checkBitmap(const CMediaType& type) {
  const std::optional<BitmapHeader> header = BitmapHeader::read(type);
  if (!header) return;
  const int64_t width = header->width;
  const int64_t height = std::llabs(static_cast<int64_t>(header->height));
  FUZZ_REQUIRE(width >= limits::kMinDimension && width <= limits::kMaxDimension);
  FUZZ_REQUIRE(height >= limits::kMinDimension && height <= limits::kMaxDimension);
  FUZZ_REQUIRE(header->imageSize <= width * height * limits::kMaxBytesPerPixel);
  const size_t offset =
      type.formatType == FORMAT_VIDEOINFO2 ? BitmapHeader::kVideoInfo2Offset : BitmapHeader::kVideoInfoOffset;
  Bytes written(BitmapHeader::kSize);
  header->write(written.data());
  FUZZ_REQUIRE(std::equal(written.begin(), written.end(), type.format.begin() + offset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > limits::kMaxFormatLength + 2 * CMediaTypeBufferred::kHeaderSize) return 0;
  fuzz_support::ReceivedBytes received(data, size);
  CMediaTypeBufferred flat;
  if (!flat.setBuffer(received.data(), received.size()) || size == 0) {
    FUZZ_REQUIRE(flat.getBufferSize() == 0 && flat.getMediaType() == nullptr);
    return 0;
  }
  const CMediaType* type = flat.getMediaType();
  FUZZ_REQUIRE(type != nullptr);
  FUZZ_REQUIRE(CMediaTypeBufferred::kHeaderSize + type->formatLength() <= size);

  // Both readers, whatever the format type says, and each as the other block's reader would see it.
  for (const Guid& formatType : {type->formatType, FORMAT_WAVE, FORMAT_VIDEOINFO, FORMAT_VIDEOINFO2}) {
    CMediaType asRead = *type;
    asRead.formatType = formatType;
    checkWave(asRead);
    checkBitmap(asRead);
  }

  const Bytes again = testing_support::flatten(*type);
  FUZZ_REQUIRE(again.size() <= size);
  FUZZ_REQUIRE(std::memcmp(again.data(), data, again.size()) == 0);
  return 0;
}

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  using namespace testing_support;
  CMediaType empty = speexAudioType();
  empty.format.clear();
  return {
      {"audio_speex", flatten(speexAudioType())},
      {"video_info", flatten(videoType(FORMAT_VIDEOINFO))},
      {"video_info2", flatten(videoType(FORMAT_VIDEOINFO2))},
      {"no_format_block", flatten(empty)},
  };
}
