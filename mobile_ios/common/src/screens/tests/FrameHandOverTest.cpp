#include "FrameHandOver.h"

#include "FakeVisioClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using testing_support::FakeVisioClient;
using testing_support::FakeVisioResults;

// A captured frame with a known byte at every place: luma (x, y) and each chroma pair's Cb and Cr differ from their
// neighbours, and the padding after each row holds a marker that must never be read.
struct PatternFrame {
  static constexpr uint8_t kPadding = 0xA5;

  PatternFrame(int width, int height, size_t bytesPerRow)
      : width(width),
        height(height),
        stride(bytesPerRow),
        luma(stride * height, kPadding),
        chroma(stride * (height / 2), kPadding) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) luma[y * stride + x] = lumaAt(x, y);
    }
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        chroma[y * stride + 2 * x] = cbAt(x, y);
        chroma[y * stride + 2 * x + 1] = crAt(x, y);
      }
    }
  }

  static uint8_t lumaAt(int x, int y) { return static_cast<uint8_t>(x * 3 + y * 7); }
  static uint8_t cbAt(int x, int y) { return static_cast<uint8_t>(x * 5 + y * 11 + 1); }
  static uint8_t crAt(int x, int y) { return static_cast<uint8_t>(x * 13 + y * 2 + 2); }

  Nv12Planes planes() const { return {luma.data(), stride, chroma.data(), stride, width, height}; }

  int width;
  int height;
  size_t stride;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
};

// YV12 of the given size built from the pattern taken every step pixels and rows: luma, then Cr, then Cb.
std::vector<uint8_t> expectedYv12(int width, int height, int step) {
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.push_back(PatternFrame::lumaAt(x * step, y * step));
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) out.push_back(PatternFrame::crAt(x * step, y * step));
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) out.push_back(PatternFrame::cbAt(x * step, y * step));
  }
  return out;
}

TEST(FrameHandOverTest, ConvertsToYv12ByteForByteWhateverTheRowPadding) {
  const struct {
    const char* name;
    int frameWidth, frameHeight;
    size_t bytesPerRow;
    int sessionWidth, sessionHeight;
    int step;
  } cases[] = {
      {"640 x 480 halved", 640, 480, 640, 320, 240, 2}, {"640 x 480 halved, padded rows", 640, 480, 704, 320, 240, 2},
      {"640 x 480 copied", 640, 480, 640, 640, 480, 1}, {"640 x 480 copied, padded rows", 640, 480, 704, 640, 480, 1},
      {"320 x 240 copied", 320, 240, 320, 320, 240, 1}, {"320 x 240 halved, padded rows", 320, 240, 352, 160, 120, 2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const PatternFrame frame(test.frameWidth, test.frameHeight, test.bytesPerRow);
    const std::vector<uint8_t> expected = expectedYv12(test.sessionWidth, test.sessionHeight, test.step);
    // One byte more than needed, to see that nothing is written past the frame.
    std::vector<uint8_t> out(expected.size() + 1, 0xEE);
    ASSERT_TRUE(FrameHandOver::convert(frame.planes(), test.sessionWidth, test.sessionHeight, out.data(), out.size()));
    EXPECT_EQ(out.back(), 0xEE);
    out.pop_back();
    EXPECT_EQ(out, expected);
  }
}

// The AVX2 halving and the portable one give the same pixels, those of the pattern, at sizes that end on a whole
// vector, leave a tail, or are narrower than one vector, odd widths and heights included.
TEST(FrameHandOverTest, BothHalvingsGiveTheSamePixelsAtAnySize) {
  const struct {
    int width, height;
  } sizes[] = {{320, 240}, {160, 120}, {1, 1},  {2, 2},   {31, 3},  {32, 2},  {33, 5},  {63, 4},
               {64, 7},    {65, 2},    {97, 9}, {127, 3}, {129, 6}, {255, 1}, {301, 11}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    // Rows padded by an odd count, so that no row starts aligned; the planes end with their last row's padding.
    const PatternFrame frame(size.width * 2, size.height * 2, size.width * 2 + 3);
    const std::vector<uint8_t> expected = expectedYv12(size.width, size.height, 2);
    for (const bool portable : {false, true}) {
      FrameHandOver::forcePortableHalving(portable);
      // One byte more than needed, to see that nothing is written past the frame.
      std::vector<uint8_t> out(expected.size() + 1, 0xEE);
      FrameHandOver::halve(frame.planes(), size.width, size.height, out.data());
      EXPECT_EQ(out.back(), 0xEE);
      out.pop_back();
      EXPECT_EQ(out, expected) << (portable ? "portable" : "AVX2 where the processor has it");
    }
    FrameHandOver::forcePortableHalving(false);
  }
}

TEST(FrameHandOverTest, RefusesWhatItCannotConvertWithoutWritingAnything) {
  const struct {
    const char* name;
    int frameWidth, frameHeight;
    int sessionWidth, sessionHeight;
    size_t outSize;
  } cases[] = {
      {"a 1280 x 720 frame", 1280, 720, 640, 360, 640 * 360 * 3 / 2},
      {"a 352 x 288 frame", 352, 288, 352, 288, 352 * 288 * 3 / 2},
      {"a session neither equal nor half", 640, 480, 400, 300, 400 * 300 * 3 / 2},
      {"a session twice the frame", 320, 240, 640, 480, 640 * 480 * 3 / 2},
      {"half only in one direction", 640, 480, 320, 480, 320 * 480 * 3 / 2},
      {"an output one byte short", 640, 480, 320, 240, 320 * 240 * 3 / 2 - 1},
      {"no session size", 640, 480, 0, 0, 1024},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const PatternFrame frame(test.frameWidth, test.frameHeight, test.frameWidth);
    std::vector<uint8_t> out(test.outSize, 0xEE);
    EXPECT_FALSE(FrameHandOver::convert(frame.planes(), test.sessionWidth, test.sessionHeight, out.data(), out.size()));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t byte) { return byte == 0xEE; }));
  }
}

class FrameHandOverClientTest : public ::testing::Test {
 protected:
  FrameHandOverClientTest() {
    visio.script([](FakeVisioResults& results) {
      results.videoWidth = 320;
      results.videoHeight = 240;
      results.videoFrameSize = 320 * 240 * 3 / 2;
    });
  }

  // The frames the conference client received, oldest first.
  std::vector<std::vector<uint8_t>> received() {
    std::vector<std::vector<uint8_t>> frames;
    while (visio.inputVideo().getCount() > 0) {
      const LockableBufferData frame = visio.inputVideo().lock(0, false);
      frames.emplace_back(frame.data, frame.data + frame.length);
      visio.inputVideo().unlock(frame);
    }
    return frames;
  }

  FakeVisioClient visio;
  FrameHandOver handOver;
};

TEST_F(FrameHandOverClientTest, HandsTheConvertedFrameToTheVideoInput) {
  const PatternFrame frame(640, 480, 704);
  handOver.handOver(visio, frame.planes());
  EXPECT_EQ(received(), std::vector<std::vector<uint8_t>>{expectedYv12(320, 240, 2)});
}

TEST_F(FrameHandOverClientTest, SendsNothingForAFrameOfAnotherSizeAndNeverStaleBytes) {
  const PatternFrame wide(1280, 720, 1280);
  handOver.handOver(visio, wide.planes());
  EXPECT_TRUE(received().empty());
  // The buffer made for it holds zeroes, not whatever the memory held.
  ASSERT_EQ(handOver.frameBuffer().size(), 320u * 240 * 3 / 2);
  EXPECT_TRUE(std::all_of(handOver.frameBuffer().begin(), handOver.frameBuffer().end(),
                          [](uint8_t byte) { return byte == 0; }));

  // A good frame, then a bad one: only the good one goes, the bad one does not repeat it.
  const PatternFrame good(640, 480, 640);
  handOver.handOver(visio, good.planes());
  handOver.handOver(visio, wide.planes());
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(FrameHandOverClientTest, SendsNothingWithoutAFrameSizeOrARegion) {
  const PatternFrame frame(640, 480, 640);
  visio.script([](FakeVisioResults& results) { results.videoFrameSize = 0; });
  handOver.handOver(visio, frame.planes());
  EXPECT_TRUE(handOver.frameBuffer().empty());
  EXPECT_TRUE(received().empty());

  // A frame size below what the session size needs cannot hold the frame.
  visio.script([](FakeVisioResults& results) { results.videoFrameSize = 1000; });
  handOver.handOver(visio, frame.planes());
  EXPECT_TRUE(received().empty());

  // A full input buffer gives no region.
  visio.script([](FakeVisioResults& results) { results.videoFrameSize = 320 * 240 * 3 / 2; });
  visio.inputVideo().reset(false, 1000);
  handOver.handOver(visio, frame.planes());
  EXPECT_EQ(visio.inputVideo().getCount(), 0u);
}

TEST(FrameHandOverPacingTest, LetsAFrameGoEveryWholeIntervalOfTheRate) {
  const struct {
    const char* name;
    uint8_t rate;
    std::vector<std::pair<int64_t, bool>> frames;  // arrival in microseconds, whether it goes
  } cases[] = {
      {"15 per second", 15, {{1'000'000, true}, {1'065'999, false}, {1'066'000, true}, {1'100'000, false}}},
      {"30 per second", 30, {{0, true}, {32'999, false}, {33'000, true}}},
      {"1 per second", 1, {{5, true}, {999'999, false}, {1'000'005, true}}},
      {"no rate", 0, {{10, true}, {10, true}, {11, true}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FrameHandOver handOver;
    for (const auto& [arrival, goes] : test.frames) {
      EXPECT_EQ(handOver.pace(arrival, test.rate), goes) << arrival;
    }
  }
}

}  // namespace
