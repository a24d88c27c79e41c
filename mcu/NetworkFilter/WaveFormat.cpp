#include "WaveFormat.h"

#include "MediaFormatLimits.h"
#include "ZenByteOrder.h"

using byte_order::loadLittleEndian;
using byte_order::storeLittleEndian;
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
  wave.formatTag = loadLittleEndian<uint16_t>(bytes);
  wave.channels = loadLittleEndian<uint16_t>(bytes + 2);
  wave.samplesPerSecond = loadLittleEndian<uint32_t>(bytes + 4);
  wave.averageBytesPerSecond = loadLittleEndian<uint32_t>(bytes + 8);
  wave.blockAlign = loadLittleEndian<uint16_t>(bytes + 12);
  wave.bitsPerSample = loadLittleEndian<uint16_t>(bytes + 14);
  wave.extensionSize = loadLittleEndian<uint16_t>(bytes + 16);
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
  storeLittleEndian(bytes, formatTag);
  storeLittleEndian(bytes + 2, channels);
  storeLittleEndian(bytes + 4, samplesPerSecond);
  storeLittleEndian(bytes + 8, averageBytesPerSecond);
  storeLittleEndian(bytes + 12, blockAlign);
  storeLittleEndian(bytes + 14, bitsPerSample);
  storeLittleEndian(bytes + 16, extensionSize);
}
