/*
 * Reads and checks the wave format record at the start of a media type's format block, and writes
 * it back. Checks run from format type to block length to field values, so no field is loaded from
 * a block too short to hold it.
 */
#include "WaveFormat.h"

#include "FormatRecord.h"
#include "MediaFormatLimits.h"

namespace limits = media_format_limits;
using format_record::reject;

// The field widths add up to 18 (2+2+4+4+2+2+2), whereas sizeof may include padding.
static_assert(format_record::packedSize<WaveFormat>() == WaveFormat::kSize);

std::optional<WaveFormat> WaveFormat::read(const CMediaType& type, std::string* rejection) {
  if (type.formatType != FORMAT_WAVE) return reject(rejection, "the format block is not a wave format record");
  const uint32_t length = type.formatLength();
  if (length < kSize) {
    return reject(rejection,
                  "a wave format record of " + std::to_string(length) + " bytes, under " + std::to_string(kSize));
  }
  WaveFormat wave;
  format_record::load(wave, type.format.data());
  // The length check above keeps this subtraction from wrapping. A block of 20 bytes leaves 2 for
  // the extension, so a size of 3 is refused.
  if (wave.extensionSize > length - kSize) {
    return reject(rejection, "a wave extension of " + std::to_string(wave.extensionSize) + " bytes past a block of " +
                                 std::to_string(length));
  }
  if (wave.channels < limits::kMinChannels || wave.channels > limits::kMaxChannels)
    return reject(rejection, std::to_string(wave.channels) + " audio channels");
  if (wave.samplesPerSecond < limits::kMinSamplesPerSecond || wave.samplesPerSecond > limits::kMaxSamplesPerSecond)
    return reject(rejection, std::to_string(wave.samplesPerSecond) + " audio samples per second");
  return wave;
}

void WaveFormat::write(uint8_t* bytes) const { format_record::store(*this, bytes); }
