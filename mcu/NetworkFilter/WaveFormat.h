#pragma once

#include "CMediaType.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The wave format record, the format block of an audio stream (format type FORMAT_WAVE), little-endian; its
// extension's bytes follow the record in the block.
struct WaveFormat {
  static constexpr size_t kSize = 18;

  uint16_t formatTag = 0;  // 0x3E55 Speex, 1 PCM
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t averageBytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extensionSize = 0;

  // The record of an audio media type, or nothing when the format type is another, the block does not hold the
  // record and its extension, or the channels or the sample rate lie outside media_format_limits; the reason
  // then goes to rejection when given.
  static std::optional<WaveFormat> read(const CMediaType& type, std::string* rejection = nullptr);
  // Writes kSize bytes.
  void write(uint8_t* bytes) const;

  // The fields in their order in the block.
  template <class Wave, class Visit>
  static constexpr void forEachField(Wave& wave, Visit&& visit) {
    visit(wave.formatTag);
    visit(wave.channels);
    visit(wave.samplesPerSecond);
    visit(wave.averageBytesPerSecond);
    visit(wave.blockAlign);
    visit(wave.bitsPerSample);
    visit(wave.extensionSize);
  }

  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};
