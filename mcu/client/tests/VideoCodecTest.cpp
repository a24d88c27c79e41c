#include "H264Codec.h"
#include "LogCapture.h"
#include "VideoHelper.h"
#include "VideoTestFrames.h"
#include "VisioFormat.h"
#include "X264Codec.h"
#include "XVidCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using video_test_frames::Bytes;
using video_test_frames::concat;

using video_test_frames::kHeight;
using video_test_frames::kWidth;
constexpr uint32_t kFramesPerSecond = 15;

template <class Codec>
std::unique_ptr<Codec> configured(uint32_t width, uint32_t height) {
  auto codec = std::make_unique<Codec>();
  codec->setFramesPerSecond(kFramesPerSecond);
  codec->setKeyFrameInterval(0);
  codec->setBitRate(800);
  codec->setWidth(width);
  codec->setHeight(height);
  return codec;
}

// An XviD decoder whose output is followed by guard bytes: xvidcore is not instrumented, so only the guard shows
// a write past the output.
class GuardedXVidCodec : public XVidCodec {
 public:
  static constexpr size_t kGuardBytes = 4096;

  void guardOutput() {
    m_guarded.assign(m_outputCapacity + kGuardBytes, kGuard);
    m_output = m_guarded.data();
  }

  bool guardIntact() const {
    return std::all_of(m_guarded.begin() + m_outputCapacity, m_guarded.end(), [](uint8_t b) { return b == kGuard; });
  }

 private:
  static constexpr uint8_t kGuard = 0xA5;
  Bytes m_guarded;
};

Bytes run(VideoCodec& codec, const Bytes& input, bool compress) {
  EXPECT_TRUE(codec.setInput(input));
  EXPECT_TRUE(compress ? codec.compress() : codec.decompress());
  return Bytes(codec.output().begin(), codec.output().end());
}

std::vector<uint8_t> typesOf(const Bytes& stream) {
  std::vector<H264Codec::NALU> units;
  H264Codec::getNALUs(stream.data(), stream.size(), units);
  std::vector<uint8_t> types;
  for (const auto& unit : units) types.push_back(unit.type);
  return types;
}

TEST(VideoCodecTest, FormatsEachWrapperTakes) {
  const std::set<uint32_t> x264Inputs{1, 2, 3, 4, visio_format::kAVC1};
  const std::set<uint32_t> xvidRaw{1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17};
  for (uint32_t format = 0; format <= 21; ++format) {
    auto x264 = configured<X264Codec>(64, 48);
    x264->setInputFormat(format);
    EXPECT_EQ(x264->compressBegin(), x264Inputs.contains(format)) << "x264 input " << format;

    const bool xvidTakes = xvidRaw.contains(format) || format == visio_format::kXviD;
    auto xvidEncoder = configured<XVidCodec>(64, 48);
    xvidEncoder->setInputFormat(format);
    EXPECT_EQ(xvidEncoder->compressBegin(), xvidTakes) << "XviD input " << format;
    auto xvidDecoder = configured<XVidCodec>(64, 48);
    xvidDecoder->setOutputFormat(format);
    EXPECT_EQ(xvidDecoder->decompressBegin(), xvidTakes) << "XviD output " << format;
  }
}

// The formats each encoder's library cannot take as they are, over every code and just beyond.
TEST(VideoCodecTest, FormatsThatNeedAConversionBeforeEachEncoder) {
  const std::set<uint32_t> x264Converts{0, 5, 6, 7, 8, 10, 11, 14, 16, 17, 18, 21, 0xFFFFFFFF};
  const std::set<uint32_t> xvidConverts{0, 3, 4, 9, 19, 20, 21, 0xFFFFFFFF};
  H264Codec h264;
  X264Codec x264;
  XVidCodec xvid;
  std::vector<uint32_t> formats{0xFFFFFFFF};
  for (uint32_t format = 0; format <= 21; ++format) formats.push_back(format);
  for (uint32_t format : formats) {
    SCOPED_TRACE(format);
    EXPECT_FALSE(h264.needsConversion(format));
    EXPECT_EQ(x264.needsConversion(format), x264Converts.contains(format));
    EXPECT_EQ(xvid.needsConversion(format), xvidConverts.contains(format));
  }
}

TEST(VideoCodecTest, SubtypeIsTheCompressedFormsFourCCGuid) {
  struct Case {
    const char* name;
    std::unique_ptr<VideoCodec> codec;
    const char* fourcc;
  };
  Case cases[] = {{"H264Codec", std::make_unique<H264Codec>(), "H264"},
                  {"X264Codec", std::make_unique<X264Codec>(), "H264"},
                  {"XVidCodec", std::make_unique<XVidCodec>(), "XVID"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    uint8_t bytes[Guid::kSize];
    test.codec->getSubtype().write(bytes);
    const Bytes expected{static_cast<uint8_t>(test.fourcc[0]), static_cast<uint8_t>(test.fourcc[1]),
                         static_cast<uint8_t>(test.fourcc[2]), static_cast<uint8_t>(test.fourcc[3]),
                         0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(Bytes(bytes, bytes + Guid::kSize), expected);
  }
}

TEST(VideoCodecTest, SizesThatAreNotMultiplesOf4OrTooLargeFailEveryBegin) {
  struct Size {
    uint32_t width, height;
  };
  const std::vector<std::function<bool(uint32_t, uint32_t)>> begins{
      [](uint32_t w, uint32_t h) { return configured<H264Codec>(w, h)->compressBegin(); },
      [](uint32_t w, uint32_t h) { return configured<H264Codec>(w, h)->decompressBegin(); },
      [](uint32_t w, uint32_t h) {
        auto codec = configured<X264Codec>(w, h);
        codec->setInputFormat(visio_format::kYV12);
        return codec->compressBegin();
      },
      [](uint32_t w, uint32_t h) {
        auto codec = configured<X264Codec>(w, h);
        codec->setInputFormat(visio_format::kAVC1);
        return codec->compressBegin();
      },
      [](uint32_t w, uint32_t h) {
        auto codec = configured<XVidCodec>(w, h);
        codec->setInputFormat(visio_format::kYV12);
        return codec->compressBegin();
      },
      [](uint32_t w, uint32_t h) {
        auto codec = configured<XVidCodec>(w, h);
        codec->setOutputFormat(visio_format::kRGB24);
        return codec->decompressBegin();
      },
  };
  for (const Size size : {Size{642, 480}, Size{640, 482}, Size{VideoCodec::kMaxSide + 4, 480}}) {
    for (size_t i = 0; i < begins.size(); ++i) {
      EXPECT_FALSE(begins[i](size.width, size.height)) << "begin " << i << " at " << size.width << "x" << size.height;
    }
  }
  for (size_t i = 0; i < begins.size(); ++i) EXPECT_TRUE(begins[i](640, 480)) << "begin " << i;
}

TEST(VideoCodecTest, X264EncodesAnnexBWithParameterSetsAndHonoursKeyFrameRequests) {
  auto codec = configured<X264Codec>(kWidth, kHeight);
  codec->setInputFormat(visio_format::kYV12);
  ASSERT_TRUE(codec->compressBegin());
  EXPECT_EQ(codec->encoderParameters().i_keyint_max, 900);
  EXPECT_EQ(codec->outputFormat(), visio_format::kAVC1);

  const Bytes first = run(*codec, video_test_frames::yv12Frame(kWidth, kHeight, 0), true);
  ASSERT_GE(first.size(), 4u);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 4, Bytes{0, 0, 0, 1}.begin()));
  const auto types = typesOf(first);
  for (uint8_t type : {H264Codec::kSequenceParameterSet, H264Codec::kPictureParameterSet, H264Codec::kIdrSlice}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << int{type};
  }
  EXPECT_TRUE(codec->isKeyFrame());

  const Bytes second = run(*codec, video_test_frames::yv12Frame(kWidth, kHeight, 1), true);
  EXPECT_FALSE(second.empty());
  EXPECT_FALSE(codec->isKeyFrame());

  codec->setKeyFrameRequest(true);
  const Bytes requested = run(*codec, video_test_frames::yv12Frame(kWidth, kHeight, 2), true);
  EXPECT_FALSE(codec->isKeyFrameRequested());
  EXPECT_TRUE(codec->isKeyFrame());
  const auto requestedTypes = typesOf(requested);
  EXPECT_NE(std::find(requestedTypes.begin(), requestedTypes.end(), H264Codec::kIdrSlice), requestedTypes.end());

  run(*codec, video_test_frames::yv12Frame(kWidth, kHeight, 3), true);
  EXPECT_FALSE(codec->isKeyFrame());
  EXPECT_TRUE(codec->compressEnd());
}

TEST(VideoCodecTest, X264InputLongerThanOneFrameIsRefused) {
  auto codec = configured<X264Codec>(kWidth, kHeight);
  codec->setInputFormat(visio_format::kI420);
  ASSERT_TRUE(codec->compressBegin());
  EXPECT_EQ(codec->inputCapacity(), uint64_t{kWidth} * kHeight * 3 / 2);
  EXPECT_FALSE(codec->setInput(Bytes(codec->inputCapacity() + 1)));
}

// Encodes RGB frames and decodes each packet to RGB; answers the decoded frames in order.
std::vector<Bytes> xvidRoundTrip(XVidCodec& encoder, XVidCodec& decoder, const std::vector<Bytes>& frames) {
  std::vector<Bytes> decoded;
  for (const Bytes& frame : frames) {
    const Bytes packet = run(encoder, frame, true);
    if (packet.empty()) continue;
    EXPECT_TRUE(decoder.setInput(packet));
    decoder.setKeyFrame(encoder.isKeyFrame());
    EXPECT_TRUE(decoder.decompress());
    decoded.emplace_back(decoder.output().begin(), decoder.output().end());
  }
  return decoded;
}

TEST(VideoCodecTest, XvidRoundTripToRgbKeepsThePicture) {
  auto encoder = configured<XVidCodec>(kWidth, kHeight);
  encoder->setInputFormat(visio_format::kRGB24);
  ASSERT_TRUE(encoder->compressBegin());
  EXPECT_EQ(encoder->maxKeyInterval(), 150);
  auto decoder = configured<XVidCodec>(kWidth, kHeight);
  decoder->setOutputFormat(visio_format::kRGB24);
  ASSERT_TRUE(decoder->decompressBegin());

  std::vector<Bytes> source;
  for (uint32_t i = 0; i < 30; ++i) source.push_back(video_test_frames::rgbFrame(kWidth, kHeight, i));
  const std::vector<Bytes> decoded = xvidRoundTrip(*encoder, *decoder, source);
  ASSERT_GE(decoded.size(), 20u);
  for (const Bytes& frame : decoded) ASSERT_EQ(frame.size(), size_t{kWidth} * kHeight * 3);

  // B-frames delay the pictures: the last decoded one matches a source frame a few frames back.
  double best = 0;
  for (size_t delay = 0; delay <= 6; ++delay) {
    best = std::max(best, video_test_frames::psnr(decoded.back(), source[source.size() - 1 - delay]));
  }
  EXPECT_GT(best, 28.0);
  EXPECT_TRUE(encoder->compressEnd());
  EXPECT_TRUE(decoder->decompressEnd());
}

// xvidcore's start fills tables that every coder of the process reads. A call begins its decoder while its encoder
// runs: the encoder's packets must be those it makes alone, or the peer's decoder drifts until the next key frame.
TEST(VideoCodecTest, XvidDecodersBegunBesideAnEncoderLeaveItsPacketsAsTheyAreAlone) {
  std::vector<Bytes> source;
  for (uint32_t i = 0; i < 30; ++i) source.push_back(video_test_frames::rgbFrame(kWidth, kHeight, i));
  const auto encodeAll = [&] {
    auto encoder = configured<XVidCodec>(kWidth, kHeight);
    encoder->setInputFormat(visio_format::kRGB24);
    EXPECT_TRUE(encoder->compressBegin());
    std::vector<Bytes> packets;
    for (const Bytes& frame : source) packets.push_back(run(*encoder, frame, true));
    return packets;
  };
  const std::vector<Bytes> alone = encodeAll();

  std::atomic<bool> encoding = true;
  std::atomic<int> begun = 0;
  std::thread beginner([&] {
    while (encoding) {
      auto decoder = configured<XVidCodec>(kWidth, kHeight);
      decoder->setOutputFormat(visio_format::kRGB24);
      EXPECT_TRUE(decoder->decompressBegin());
      EXPECT_TRUE(decoder->decompressEnd());
      ++begun;
    }
  });
  while (begun == 0) std::this_thread::yield();
  const std::vector<Bytes> beside = encodeAll();
  encoding = false;
  beginner.join();

  ASSERT_EQ(beside.size(), alone.size());
  for (size_t index = 0; index < alone.size(); ++index) {
    EXPECT_TRUE(beside[index] == alone[index])
        << "packet " << index << ": " << beside[index].size() << " bytes, " << alone[index].size() << " alone";
  }
}

TEST(VideoCodecTest, XvidDecoderRefusesAStreamOfAnotherSize) {
  auto encoder = configured<XVidCodec>(640, 480);
  encoder->setInputFormat(visio_format::kYV12);
  ASSERT_TRUE(encoder->compressBegin());
  GuardedXVidCodec decoder;
  decoder.setWidth(kWidth);
  decoder.setHeight(kHeight);
  decoder.setOutputFormat(visio_format::kRGB24);
  ASSERT_TRUE(decoder.decompressBegin());
  decoder.guardOutput();

  testing_support::LogCapture log;
  int packets = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const Bytes packet = run(*encoder, video_test_frames::yv12Frame(640, 480, i), true);
    if (packet.empty()) continue;
    ++packets;
    ASSERT_TRUE(decoder.setInput(packet));
    EXPECT_FALSE(decoder.decompress()) << "packet " << i;
    EXPECT_TRUE(decoder.guardIntact()) << "packet " << i;
  }
  EXPECT_GT(packets, 0);
  // Depending on the xvidcore release, the foreign VOL header is reported with its size or skipped.
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("Refused an XviD stream "); }));
}

TEST(VideoCodecTest, XvidPassThroughFindsIntraVops) {
  auto codec = configured<XVidCodec>(kWidth, kHeight);
  codec->setInputFormat(visio_format::kXviD);
  ASSERT_TRUE(codec->compressBegin());
  const Bytes vop{0, 0, 1, 0xB6};
  const Bytes volHeader{0, 0, 1, 0x20, 0x08, 0xC8, 0x0D, 0x40};
  struct Case {
    const char* name;
    Bytes packet;
    bool key;
  };
  const Case cases[] = {
      {"intra VOP", concat({vop, Bytes{0x10, 0x22, 0x33}}), true},
      {"inter VOP", concat({vop, Bytes{0x50, 0x22, 0x33}}), false},
      {"VOL then intra VOP", concat({volHeader, vop, Bytes{0x3F, 0, 0}}), true},
      {"short packet", concat({vop, Bytes{0x10}}), false},  // 5 bytes: no position to look at
      {"four bytes", vop, false},
      {"VOP after the first 128 positions", concat({Bytes(128, 0x11), vop, Bytes{0x10, 0, 0}}), false},
      {"VOP at the last position", concat({Bytes(127, 0x11), vop, Bytes{0x10, 0}}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(*codec, c.packet, true), c.packet) << c.name;
    EXPECT_EQ(codec->isKeyFrame(), c.key) << c.name;
  }
}

TEST(VideoCodecTest, XvidDecoderPassThroughHasNoInputBuffer) {
  auto codec = configured<XVidCodec>(kWidth, kHeight);
  codec->setOutputFormat(visio_format::kXviD);
  ASSERT_TRUE(codec->decompressBegin());
  EXPECT_FALSE(codec->hasInputBuffer());
  EXPECT_TRUE(codec->decompress());
  EXPECT_TRUE(codec->output().empty());
}

TEST(VideoCodecTest, XvidEncodesInterleavedChromaThroughTheHelper) {
  auto codec = configured<XVidCodec>(kWidth, kHeight);
  codec->setInputFormat(visio_format::kNV21);
  ASSERT_TRUE(codec->compressBegin());
  const Bytes frame = video_test_frames::yv12Frame(kWidth, kHeight, 0);
  ASSERT_TRUE(codec->setInput(frame));
  EXPECT_FALSE(codec->compress()) << "no helper";

  VideoHelper::createInstance();
  VideoHelper::getInstance()->setSize(kWidth, kHeight);
  EXPECT_FALSE(run(*codec, frame, true).empty());
  VideoHelper::destroyInstance();
}

TEST(VideoHelperTest, ConversionsWritePlanarVThenU) {
  VideoHelper::createInstance();
  VideoHelper* helper = VideoHelper::getInstance();
  ASSERT_NE(helper, nullptr);
  helper->setSize(4, 2);
  const Bytes luma{1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    bool vuFirst;
    Bytes chroma, planar;
  };
  const Case cases[] = {
      {"VU", true, {0xA0, 0xB0, 0xA1, 0xB1}, {0xA0, 0xA1, 0xB0, 0xB1}},
      {"UV", false, {0xB0, 0xA0, 0xB1, 0xA1}, {0xA0, 0xA1, 0xB0, 0xB1}},
      {"VU, odd length", true, {0xA0, 0xB0, 0xA1}, {0xA0, 0xA1, 0xB0}},
      {"no chroma", true, {}, {}},
  };
  for (const Case& c : cases) {
    Bytes frame = concat({luma, c.chroma});
    if (c.vuFirst) {
      helper->interleavedVUToPlanar(frame.data(), frame.size());
    } else {
      helper->interleavedUVToPlanar(frame.data(), frame.size());
    }
    EXPECT_EQ(frame, concat({luma, c.planar})) << c.name;
  }

  helper->setSize(0, 0);
  Bytes untouched = concat({luma, Bytes{0xA0, 0xB0}});
  const Bytes before = untouched;
  helper->interleavedVUToPlanar(untouched.data(), untouched.size());
  EXPECT_EQ(untouched, before);
  VideoHelper::destroyInstance();
  EXPECT_EQ(VideoHelper::getInstance(), nullptr);
}

}  // namespace
