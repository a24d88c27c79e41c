#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A 16-byte identifier: a u32, two u16 and 8 bytes. In memory and on the wire the u32 and the two u16 are
// little-endian and the 8 bytes follow in order.
struct Guid {
  static constexpr size_t kSize = 16;

  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // The identifier a four-character code (first character in the lowest byte) or a wave format tag stands for:
  // {code-0000-0010-8000-00AA00389B71}.
  static constexpr Guid fromFourCC(uint32_t code) {
    return Guid{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  }
  static constexpr Guid fromWaveTag(uint16_t tag) { return fromFourCC(tag); }

  // Reads or writes kSize bytes.
  static Guid read(const uint8_t* bytes);
  void write(uint8_t* bytes) const;

  friend bool operator==(const Guid&, const Guid&) = default;
};

inline constexpr Guid MAJOR_AUDIO = Guid::fromFourCC(0x73647561);  // 'auds'
inline constexpr Guid MAJOR_VIDEO = Guid::fromFourCC(0x73646976);  // 'vids'
inline constexpr Guid SUBTYPE_SPEEX = Guid::fromWaveTag(0x3E55);
// The format block is a wave format record.
inline constexpr Guid FORMAT_WAVE{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The format block is a video information block, its bitmap header at offset 48.
inline constexpr Guid FORMAT_VIDEOINFO{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The format block is an extended video information block, its bitmap header at offset 72.
inline constexpr Guid FORMAT_VIDEOINFO2{0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
