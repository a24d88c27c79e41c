#include "DecodedFrame.h"
#include "H264TestDecoder.h"
#include "SyntheticVideo.h"
#include "VisioFormat.h"
#include "X264Codec.h"
#include "XVidCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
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

struct EncodedPacket {
  std::vector<uint8_t> bytes;
  bool keyFrame = false;
};

// The packets of frames 0 to frameCount - 1 (YV12) through the encoder; empty outputs dropped.
std::vector<EncodedPacket> encodeFrames(VideoCodec& encoder, uint32_t frameCount = kFrameCount,
                                        std::vector<uint8_t> (*frameOf)(uint32_t) = SyntheticVideo::frame) {
  configure(encoder);
  encoder.setInputFormat(visio_format::kYV12);
  EXPECT_TRUE(encoder.compressBegin());
  std::vector<EncodedPacket> packets;
  for (uint32_t counter = 0; counter < frameCount; ++counter) {
    EXPECT_TRUE(encoder.setInput(frameOf(counter)));
    EXPECT_TRUE(encoder.compress());
    if (!encoder.output().empty()) {
      packets.push_back({{encoder.output().begin(), encoder.output().end()}, encoder.isKeyFrame()});
    }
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
  const std::vector<EncodedPacket> packets = encodeFrames(encoder);
  ASSERT_FALSE(packets.empty());

  XVidCodec decoder;
  configure(decoder);
  decoder.setOutputFormat(GetParam().format);
  ASSERT_TRUE(decoder.decompressBegin());
  ASSERT_EQ(decoder.outputCapacity(), visio_format::frameSize(GetParam().format, 320, 240));
  std::vector<std::vector<uint8_t>> pictures;
  for (const EncodedPacket& packet : packets) {
    ASSERT_TRUE(decoder.setInput(packet.bytes));
    if (decoder.decompress()) pictures.emplace_back(decoder.output().begin(), decoder.output().end());
  }
  decoder.decompressEnd();
  expectFramesReadBack(pictures, GetParam().layout);
}

// The counter's frame over a still picture (the bar where frame 0 has it): XviD codes such a scene with runs of
// B-VOPs, which a key frame can find pending and carry after its I-VOP.
std::vector<uint8_t> stillFrame(uint32_t counter) {
  constexpr size_t kCounterBytes =
      size_t{SyntheticVideo::kCounterRows} * SyntheticVideo::kBlockSide * SyntheticVideo::kWidth;
  std::vector<uint8_t> frame = SyntheticVideo::frame(0);
  const std::vector<uint8_t> counterFrame = SyntheticVideo::frame(counter);
  std::copy_n(counterFrame.begin(), kCounterBytes, frame.begin());
  return frame;
}

// The coding types of a packet's VOPs in order: 'I', 'P', 'B' or 'S'.
std::string vopTypes(const std::vector<uint8_t>& packet) {
  std::string types;
  for (size_t i = 0; i + 4 < packet.size(); ++i) {
    if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && packet[i + 3] == 0xB6) {
      types += "IPBS"[packet[i + 4] >> 6];
    }
  }
  return types;
}

// A media server passes a stream on from a key frame. Joined there, the decoder never had the picture before it,
// from which the B-VOPs sent with and right after the key frame are predicted: only whole pictures may come out,
// each newer than the last, and a packet that completes none gives no output.
TEST_P(XvidRoundTripTest, AStreamJoinedAtALaterKeyFrameGivesOnlyWholePicturesInOrder) {
  constexpr uint32_t kJoinedFrameCount = 75;
  XVidCodec encoder;
  const std::vector<EncodedPacket> packets = encodeFrames(encoder, kJoinedFrameCount, stillFrame);
  bool joinedBehindBVops = false;
  for (size_t join = 1; join < packets.size(); ++join) {
    if (!packets[join].keyFrame) continue;
    SCOPED_TRACE(join);
    joinedBehindBVops = joinedBehindBVops || vopTypes(packets[join].bytes).starts_with("IB");
    XVidCodec decoder;
    configure(decoder);
    decoder.setOutputFormat(GetParam().format);
    ASSERT_TRUE(decoder.decompressBegin());
    std::vector<uint16_t> counters;
    for (size_t packet = join; packet < packets.size(); ++packet) {
      ASSERT_TRUE(decoder.setInput(packets[packet].bytes));
      ASSERT_TRUE(decoder.decompress());
      if (decoder.output().empty()) continue;
      const DecodedFrame decoded(decoder.output(), GetParam().layout);
      const std::optional<uint16_t> counter = decoded.counter();
      ASSERT_TRUE(counter) << "an unreadable picture from packet " << packet;
      EXPECT_GT(decoded.lumaPsnr(stillFrame(*counter)).value_or(0), kPsnrFloor) << *counter;
      if (!counters.empty()) {
        EXPECT_GT(*counter, counters.back());
      }
      counters.push_back(*counter);
    }
    decoder.decompressEnd();
    // No picture only for the key frame's packet and the B-VOPs after it, of which XviD sends at most five.
    EXPECT_GE(counters.size() + 6, packets.size() - join);
  }
  EXPECT_TRUE(joinedBehindBVops) << "no key frame carried B-VOPs: the case is not tried";
}

INSTANTIATE_TEST_SUITE_P(Outputs, XvidRoundTripTest,
                         ::testing::Values(XvidOutput{"RGB24", visio_format::kRGB24, DecodedFrame::Layout::kRGB24},
                                           XvidOutput{"YV12", visio_format::kYV12, DecodedFrame::Layout::kYV12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X264RoundTripTest, CountersReadBackAboveThePsnrFloor) {
  X264Codec encoder;
  const std::vector<EncodedPacket> packets = encodeFrames(encoder);
  ASSERT_EQ(packets.size(), kFrameCount);

  H264TestDecoder decoder;
  std::vector<std::vector<uint8_t>> pictures;
  for (const EncodedPacket& packet : packets) {
    std::vector<uint8_t> picture = decoder.decode(packet.bytes);
    if (!picture.empty()) pictures.push_back(std::move(picture));
  }
  expectFramesReadBack(pictures, DecodedFrame::Layout::kYV12);
}

}  // namespace
