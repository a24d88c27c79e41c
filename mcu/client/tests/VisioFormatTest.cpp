/*
 * Pins the numeric codes of picture and sound formats to their properties through tables of
 * expected values. One direction goes from a code to its bits per pixel, fourcc and frame size;
 * the other takes a fourcc or wave tag received from outside back to a code, with 0 for an unknown
 * fourcc.
 */
#include "VisioFormat.h"

#include <gtest/gtest.h>

namespace {

// Packs the first character into the lowest byte, so "I420" becomes 0x30323449. The array
// reference admits only four-character literals, the fifth element being the terminator.
constexpr uint32_t fourccOf(const char (&text)[5]) {
  return static_cast<uint32_t>(text[0]) | static_cast<uint32_t>(text[1]) << 8 | static_cast<uint32_t>(text[2]) << 16 |
         static_cast<uint32_t>(text[3]) << 24;
}

TEST(VisioFormatTest, BitsPerPixelAndFourccOfEachCode) {
  struct Case {
    uint32_t format, bits, fourcc;
  };
  const Case cases[] = {
      {0, 0, 0},
      {visio_format::kI420, 12, fourccOf("I420")},
      {visio_format::kYV12, 12, fourccOf("YV12")},
      {visio_format::kNV12, 12, 0},
      {visio_format::kYUY2, 16, fourccOf("YUY2")},
      {visio_format::kYVYU, 16, fourccOf("YVYU")},
      {visio_format::kYUYV, 16, fourccOf("YUYV")},  // the bytes of YUY2
      {visio_format::kNV16, 16, 0},
      {visio_format::kRGB24, 24, 0},
      {visio_format::kARGB, 32, 0},
      {visio_format::kXviD, 24, fourccOf("XVID")},
      {visio_format::kH264, 24, fourccOf("H264")},
      {visio_format::kAVC1, 24, fourccOf("AVC1")},
      {21, 24, 0},
      {22, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visio_format::bitsPerPixel(c.format), c.bits) << c.format;
    EXPECT_EQ(visio_format::fourcc(c.format), c.fourcc) << c.format;
  }
}

// 320 x 240 x 12 / 8 is 115200. The second picture has 2^31 pixels of 4 bytes, 2^33 in all, whose
// low 32 bits are zero: a 32-bit product would give 0.
TEST(VisioFormatTest, FrameSizeDoesNotWrapAt32Bits) {
  EXPECT_EQ(visio_format::frameSize(visio_format::kYV12, 320, 240), 115200u);
  EXPECT_EQ(visio_format::frameSize(visio_format::kARGB, 65536, 32768), uint64_t{1} << 33);
}

// Only the listed spellings match: "x264" is taken as AVC1 but "X264" and "Xvid" give 0. "1CVA"
// and 0x553E are known values with their bytes reversed, which must not match.
TEST(VisioFormatTest, ReceivedFourccAndWaveTagToCode) {
  struct Case {
    const char fourcc[5];
    uint32_t format;
  };
  const Case cases[] = {
      {"XVID", visio_format::kXviD},
      {"xvid", visio_format::kXviD},
      {"H264", visio_format::kH264},
      {"h264", visio_format::kH264},
      {"AVC1", visio_format::kAVC1},
      {"avc1", visio_format::kAVC1},
      {"x264", visio_format::kAVC1},
      {"X264", 0},
      {"Xvid", 0},
      {"I420", 0},
      {"1CVA", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(visio_format::videoFormatFromFourcc(fourccOf(c.fourcc)), c.format) << c.fourcc;
  EXPECT_EQ(visio_format::videoFormatFromFourcc(0), 0u);

  EXPECT_EQ(visio_format::audioFormatFromWaveTag(0x3E55), visio_format::kSpeex);
  EXPECT_EQ(visio_format::audioFormatFromWaveTag(1), visio_format::kPcm);
  EXPECT_EQ(visio_format::audioFormatFromWaveTag(0), visio_format::kAudioNone);
  EXPECT_EQ(visio_format::audioFormatFromWaveTag(0x553E), visio_format::kAudioNone);
}

}  // namespace
