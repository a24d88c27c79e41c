/*
 * Checks the stored byte order of a GUID, that reading reverses writing, and that four-character
 * codes give the media type constants.
 */
#include "Guid.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(GuidTest, ConstantIsStoredLittleEndianThenItsEightBytes) {
  std::array<uint8_t, Guid::kSize> bytes{};
  MAJOR_VIDEO.write(bytes.data());

  const std::array<uint8_t, Guid::kSize> expected = {0x76, 0x69, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,
                                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(Guid::read(bytes.data()), MAJOR_VIDEO);
}

TEST(GuidTest, FourCharacterCodesAndWaveTagsNameTheirGuids) {
  // The first character takes the lowest byte, so 'v', 0x76, is also the first byte stored.
  EXPECT_EQ(Guid::fromFourCC('v' | 'i' << 8 | 'd' << 16 | 's' << 24), MAJOR_VIDEO);
  EXPECT_EQ(Guid::fromFourCC('a' | 'u' << 8 | 'd' << 16 | 's' << 24), MAJOR_AUDIO);
  EXPECT_EQ(SUBTYPE_SPEEX.data1, 0x00003E55u);
  EXPECT_NE(FORMAT_VIDEOINFO, FORMAT_WAVE);
}

}  // namespace
