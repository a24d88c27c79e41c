/*
 * Runs the MPEG-4 decoder into raw formats, once from a fixed interlaced stream and once from
 * pictures encoded on the spot. Size and output format are set before decoding begins; then each
 * packet goes in through setInput, is decoded, and the picture is read from output. The first test
 * looks at the size of the result, the second at its bytes.
 */
#include "VideoTestFrames.h"
#include "VisioFormat.h"
#include "XVidCodec.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using video_test_frames::Bytes;

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

std::unique_ptr<XVidCodec> decoderTo(uint32_t format) {
  auto decoder = std::make_unique<XVidCodec>();
  decoder->setWidth(kWidth);
  decoder->setHeight(kHeight);
  decoder->setOutputFormat(format);
  return decoder;
}

// A received packet whose VOL header of the session's size announces interlaced pictures, then a picture.
const Bytes kInterlacedStream = {0x00, 0x00, 0x01, 0x20, 0x08, 0x86, 0x84, 0x00, 0x14, 0x00, 0x00,
                                 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01,
                                 0x36, 0x39, 0x00, 0x00, 0x01, 0xB6, 0x10, 0xC2, 0x6A};

TEST(XvidInterlacedOutputTest, AnInterlacedPictureIsDecodedIntoEveryRawFormat) {
  for (const uint32_t format :
       {visio_format::kRGB24, visio_format::kBGR24, visio_format::kYV12, visio_format::kRGBA, visio_format::kYUY2}) {
    // A new decoder for each format, so no picture or setting carries over from the one before.
    auto decoder = decoderTo(format);
    ASSERT_TRUE(decoder->decompressBegin()) << format;
    // The stream's VOL header allows B-VOPs: its picture comes out when the next one is decoded.
    for (int packet = 0; packet < 2; ++packet) {
      ASSERT_TRUE(decoder->setInput(kInterlacedStream)) << format;
      // The result is not asserted because the first packet need not yield a picture; the size
      // check after the second packet decides.
      decoder->decompress();
    }
    EXPECT_EQ(decoder->output().size(), visio_format::frameSize(format, kWidth, kHeight)) << format;
    EXPECT_TRUE(decoder->decompressEnd()) << format;
  }
}

TEST(XvidInterlacedOutputTest, RgbPicturesAreBgrPicturesWithRedAndBlueSwapped) {
  XVidCodec encoder;
  encoder.setWidth(kWidth);
  encoder.setHeight(kHeight);
  encoder.setFramesPerSecond(15);
  encoder.setBitRate(256);
  encoder.setInputFormat(visio_format::kYV12);
  ASSERT_TRUE(encoder.compressBegin());
  auto rgb = decoderTo(visio_format::kRGB24);
  auto bgr = decoderTo(visio_format::kBGR24);
  ASSERT_TRUE(rgb->decompressBegin());
  ASSERT_TRUE(bgr->decompressBegin());
  for (uint32_t index = 0; index < 3; ++index) {
    ASSERT_TRUE(encoder.setInput(video_test_frames::yv12Frame(kWidth, kHeight, index)));
    ASSERT_TRUE(encoder.compress());
    // One copy of the packet feeds both decoders, so a difference can only come from their output
    // format. Both need every packet in order, as later pictures may be predicted from earlier
    // ones.
    const Bytes packet(encoder.output().begin(), encoder.output().end());
    ASSERT_TRUE(rgb->setInput(packet));
    ASSERT_TRUE(bgr->setInput(packet));
    ASSERT_TRUE(rgb->decompress());
    ASSERT_TRUE(bgr->decompress());
    Bytes swapped(bgr->output().begin(), bgr->output().end());
    // Swaps the outer bytes of each 3-byte pixel: 10 20 30 becomes 30 20 10. At 320 x 240 the
    // picture has 230400 bytes and the last pixel starts at 230397.
    for (size_t offset = 0; offset + 2 < swapped.size(); offset += 3) std::swap(swapped[offset], swapped[offset + 2]);
    EXPECT_EQ(Bytes(rgb->output().begin(), rgb->output().end()), swapped) << index;
  }
  EXPECT_TRUE(encoder.compressEnd());
}

}  // namespace
