#include "DecodedFrame.h"
#include "H264TestDecoder.h"
#include "SyntheticVideo.h"
#include "VisioFormat.h"
#include "X264Codec.h"
#include "XVidCodec.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using consultation::DecodedFrame;
using consultation::SyntheticVideo;

// The consultation's session: 15 frames a second at 256 kbit/s, a key frame every 30, for about 3 s.
constexpr uint32_t kFrameCount = 45;
constexpr double kPsnrFloor = 28;

void configure(VideoCodec& codec) {
  codec.setFramesPerSecond(15);
  codec.setKeyFrameInterval(30);
  codec.setBitRate(256);
  codec.setWidth(SyntheticVideo::kWidth);
  codec.setHeight(SyntheticVideo::kHeight);
}

// The packets of the synthetic frames 0 to kFrameCount - 1 in YV12 through the encoder; empty outputs dropped.
std::vector<std::vector<uint8_t>> encodeFrames(VideoCodec& encoder) {
  configure(encoder);
  encoder.setInputFormat(visio_format::kYV12);
  EXPECT_TRUE(encoder.compressBegin());
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t counter = 0; counter < kFrameCount; ++counter) {
    EXPECT_TRUE(encoder.setInput(SyntheticVideo::frame(counter)));
    EXPECT_TRUE(encoder.compress());
    if (!encoder.output().empty()) packets.emplace_back(encoder.output().begin(), encoder.output().end());
  }
  encoder.compressEnd();
  return packets;
}

// Checks the decoded pictures: each readable one above the PSNR floor, the counters increasing, and most frames seen.
void expectFramesReadBack(const std::vector<std::vector<uint8_t>>& pictures, DecodedFrame::Layout layout) {
  std::vector<uint16_t> counters;
  for (const std::vector<uint8_t>& picture : pictures) {
    const DecodedFrame decoded(picture, layout);
    const std::optional<uint16_t> counter = decoded.counter();
    if (!counter) continue;
    SCOPED_TRACE(*counter);
    EXPECT_GT(decoded.lumaPsnrAgainstSource().value_or(0), kPsnrFloor);
    // A packet that completes no picture leaves the last one in the output: the same counter again.
    if (!counters.empty() && counters.back() == *counter) continue;
    if (!counters.empty()) {
      EXPECT_GT(*counter, counters.back());
    }
    EXPECT_LT(*counter, kFrameCount);
    counters.push_back(*counter);
  }
  // XviD holds its last frames back for B-frames, which the end of the stream drops.
  EXPECT_GE(counters.size(), kFrameCount - 5);
}

struct XvidOutput {
  const char* name;
  uint32_t format;
  DecodedFrame::Layout layout;
};

class XvidRoundTripTest : public ::testing::TestWithParam<XvidOutput> {};

TEST_P(XvidRoundTripTest, CountersReadBackAboveThePsnrFloor) {
  XVidCodec encoder;
  const std::vector<std::vector<uint8_t>> packets = encodeFrames(encoder);
  ASSERT_FALSE(packets.empty());

  XVidCodec decoder;
  configure(decoder);
  decoder.setOutputFormat(GetParam().format);
  ASSERT_TRUE(decoder.decompressBegin());
  ASSERT_EQ(decoder.outputCapacity(), visio_format::frameSize(GetParam().format, 320, 240));
  std::vector<std::vector<uint8_t>> pictures;
  for (const std::vector<uint8_t>& packet : packets) {
    ASSERT_TRUE(decoder.setInput(packet));
    if (decoder.decompress()) pictures.emplace_back(decoder.output().begin(), decoder.output().end());
  }
  decoder.decompressEnd();
  expectFramesReadBack(pictures, GetParam().layout);
}

INSTANTIATE_TEST_SUITE_P(Outputs, XvidRoundTripTest,
                         ::testing::Values(XvidOutput{"RGB24", visio_format::kRGB24, DecodedFrame::Layout::kRGB24},
                                           XvidOutput{"YV12", visio_format::kYV12, DecodedFrame::Layout::kYV12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X264RoundTripTest, CountersReadBackAboveThePsnrFloor) {
  X264Codec encoder;
  const std::vector<std::vector<uint8_t>> packets = encodeFrames(encoder);
  ASSERT_EQ(packets.size(), kFrameCount);

  H264TestDecoder decoder;
  std::vector<std::vector<uint8_t>> pictures;
  for (const std::vector<uint8_t>& packet : packets) {
    std::vector<uint8_t> picture = decoder.decode(packet);
    if (!picture.empty()) pictures.push_back(std::move(picture));
  }
  expectFramesReadBack(pictures, DecodedFrame::Layout::kYV12);
}

}  // namespace
