#include "WaveFormat.h"

#include "MediaFormatLimits.h"

#include <boost/endian/conversion.hpp>

using boost::endian::load_little_u16;
using boost::endian::load_little_u32;
using boost::endian::store_little_u16;
using boost::endian::store_little_u32;

namespace limits = media_format_limits;

namespace {

std::nullopt_t reject(std::string* rejection, std::string reason) {
  if (rejection) *rejection = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::optional<WaveFormat> WaveFormat::read(const CMediaType& type, std::string* rejection) {
  if (type.formatType != FORMAT_WAVE) return reject(rejection, "the format block is not a wave format record");
  const uint32_t length = type.formatLength();
  if (length < kSize) {
    return reject(rejection,
                  "a wave format record of " + std::to_string(length) + " bytes, under " + std::to_string(kSize));
  }
  const uint8_t* bytes = type.format.data();
  WaveFormat wave;
  wave.formatTag = load_little_u16(bytes);
  wave.channels = load_little_u16(bytes + 2);
  wave.samplesPerSecond = load_little_u32(bytes + 4);
  wave.averageBytesPerSecond = load_little_u32(bytes + 8);
  wave.blockAlign = load_little_u16(bytes + 12);
  wave.bitsPerSample = load_little_u16(bytes + 14);
  wave.extensionSize = load_little_u16(bytes + 16);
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

void WaveFormat::write(uint8_t* bytes) const {
  store_little_u16(bytes, formatTag);
  store_little_u16(bytes + 2, channels);
  store_little_u32(bytes + 4, samplesPerSecond);
  store_little_u32(bytes + 8, averageBytesPerSecond);
  store_little_u16(bytes + 12, blockAlign);
  store_little_u16(bytes + 14, bitsPerSample);
  store_little_u16(bytes + 16, extensionSize);
}
