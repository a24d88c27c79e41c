/*
 * Checks how H264Codec splits a buffer into units at start codes, and how it passes finished
 * frames through while putting the kept parameter sets before key frames that lack them. The
 * splitting tests call getNALUs directly and compare copies of the units. The pass-through tests
 * share a fixture whose codec keeps its state from one frame to the next, so the order of frames
 * within a test matters.
 */
#include "H264Codec.h"

#include "LogCapture.h"
#include "VideoTestFrames.h"
#include "VisioFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using video_test_frames::Bytes;
using video_test_frames::concat;

// Owns its bytes, so the defaulted comparison looks at contents, where a NALU holds a pointer and
// a length.
struct Unit {
  uint8_t type;
  Bytes bytes;
  bool operator==(const Unit&) const = default;
};

std::vector<Unit> unitsOf(const std::vector<H264Codec::NALU>& list) {
  std::vector<Unit> units;
  for (const auto& nalu : list) units.push_back({nalu.type, Bytes(nalu.data, nalu.data + nalu.length)});
  return units;
}

const Bytes kCode3{0, 0, 1};
const Bytes kCode4{0, 0, 0, 1};
// The low five bits of a unit's first byte are its type: 0x67 gives 7 (sequence parameter set),
// 0x68 gives 8 (picture parameter set), 0x65 gives 5 (key picture slice) and 0x41 gives 1 (other
// slice).
const Bytes kSps{0x67, 0x42, 0xC0, 0x1E};
const Bytes kPps{0x68, 0xCE, 0x3C};
const Bytes kIdr{0x65, 0x88, 0x84, 0x21, 0x10};
const Bytes kSlice{0x41, 0x9A, 0x02, 0x03};

// Start codes belong to no unit. With 4-byte codes the extra leading zero must not end up at the
// tail of the unit before, so kSps stays 4 bytes long.
TEST(H264CodecTest, GetNALUsSplitsAtStartCodes) {
  struct Case {
    const char* name;
    Bytes buffer;
    bool answer;
    std::vector<Unit> units;
  };
  const Case cases[] = {
      {"3-byte codes", concat({kCode3, kSps, kCode3, kPps, kCode3, kIdr}), true, {{7, kSps}, {8, kPps}, {5, kIdr}}},
      {"4-byte codes", concat({kCode4, kSps, kCode4, kPps, kCode4, kIdr}), true, {{7, kSps}, {8, kPps}, {5, kIdr}}},
      {"mixed codes", concat({kCode4, kSlice, kCode3, kIdr}), true, {{1, kSlice}, {5, kIdr}}},
      {"no start code", kIdr, true, {{5, kIdr}}},
      {"a code in the last 3 bytes stays in its unit",
       concat({kCode4, kSlice, kCode3}),
       true,
       {{1, concat({kSlice, kCode3})}}},
      {"under 4 bytes", Bytes{0, 0, 1}, false, {}},
      {"empty", Bytes{}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<H264Codec::NALU> list;
    EXPECT_EQ(H264Codec::getNALUs(c.buffer.data(), c.buffer.size(), list), c.answer) << c.name;
    EXPECT_EQ(unitsOf(list), c.units) << c.name;
  }
}

// The first byte 0x00 gives type 0. Such a unit is logged but stays in the list, and splitting
// goes on after it.
TEST(H264CodecTest, UnitOfTypeZeroBeforeAnotherIsLogged) {
  testing_support::LogCapture log;
  const Bytes buffer = concat({kCode3, Bytes{0x00, 0xAA}, kCode3, kIdr});
  std::vector<H264Codec::NALU> list;
  ASSERT_TRUE(H264Codec::getNALUs(buffer.data(), buffer.size(), list));
  EXPECT_EQ(unitsOf(list), (std::vector<Unit>{{0, Bytes{0x00, 0xAA}}, {5, kIdr}}));
  EXPECT_TRUE(log.contains("NALU type is 0, shouldn't happen"));
}

// A pass-through of frames of a tiny picture: 4 x 4 at 24 bits gives an input buffer of 48 bytes.
class H264PassThroughTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec.setWidth(4);
    codec.setHeight(4);
    ASSERT_TRUE(codec.compressBegin());
    ASSERT_EQ(codec.inputCapacity(), 48u);
  }

  // Uses EXPECT because the ASSERT macros need a function returning void. The output is copied, so
  // a result stays valid whatever the codec does with the next frame.
  Bytes compress(const Bytes& frame) {
    EXPECT_TRUE(codec.setInput(frame));
    EXPECT_TRUE(codec.compress());
    return Bytes(codec.output().begin(), codec.output().end());
  }

  H264Codec codec;
};

TEST_F(H264PassThroughTest, KeyFrameWithoutParameterSetsGetsTheKeptOnes) {
  const Bytes withSets = concat({kCode4, kSps, kCode4, kPps, kCode4, kIdr});
  EXPECT_EQ(compress(withSets), withSets);
  EXPECT_TRUE(codec.isKeyFrame());

  const Bytes sets = concat({kCode4, kSps, kCode4, kPps});
  for (const Bytes& code : {kCode3, kCode4}) {
    const Bytes bare = concat({code, kIdr});
    // The sets take 15 bytes with their codes, so the bare frames of 8 and 9 bytes come out as 23
    // and 24. The sets carry 4-byte codes even before a frame that uses a 3-byte one.
    EXPECT_EQ(compress(bare), concat({sets, bare})) << code.size() << "-byte code";
    EXPECT_TRUE(codec.isKeyFrame());
  }
  const Bytes slice = concat({kCode4, kSlice});
  EXPECT_EQ(compress(slice), slice);
  EXPECT_FALSE(codec.isKeyFrame());
}

TEST_F(H264PassThroughTest, PrependOnlyWhenTheResultFitsTheInputBuffer) {
  compress(concat({kCode4, kSps, kCode4, kPps, kCode4, kIdr}));
  const size_t header = 8 + kSps.size() + kPps.size();
  // The header is 8 + 4 + 3 = 15 bytes, so the padding is 48 - 15 - 4 - 5 = 24 and the frame 33;
  // with the header it fills the 48 bytes exactly. One byte more would make 49, and that frame
  // passes unchanged.
  const Bytes fits = concat({kCode4, kIdr, Bytes(48 - header - 4 - kIdr.size(), 0x55)});
  EXPECT_EQ(compress(fits).size(), 48u);
  const Bytes tooLong = concat({fits, Bytes{0x55}});
  EXPECT_EQ(compress(tooLong), tooLong);
  EXPECT_TRUE(codec.isKeyFrame());
}

// Only the sequence set has been seen, and one set without the other is not prepended.
TEST_F(H264PassThroughTest, NoPrependBeforeBothSetsWereSeen) {
  compress(concat({kCode4, kSps, kCode4, kIdr}));
  const Bytes bare = concat({kCode4, kIdr});
  EXPECT_EQ(compress(bare), bare);
}

TEST_F(H264PassThroughTest, KeyFrameRequestMarksOneFrame) {
  const Bytes slice = concat({kCode4, kSlice});
  // The request marks the next slice as a key frame though its bytes are not one, and is used up
  // by it: the second slice is unmarked again.
  codec.setKeyFrameRequest(true);
  compress(slice);
  EXPECT_TRUE(codec.isKeyFrame());
  EXPECT_FALSE(codec.isKeyFrameRequested());
  compress(slice);
  EXPECT_FALSE(codec.isKeyFrame());

  // A frame that is a key frame already leaves the request for the next one.
  codec.setKeyFrameRequest(true);
  compress(concat({kCode4, kIdr}));
  EXPECT_TRUE(codec.isKeyFrameRequested());
}

// The limit is inclusive: 48 bytes, one whole picture, are still accepted.
TEST_F(H264PassThroughTest, InputLongerThanOneFrameIsRefused) {
  EXPECT_FALSE(codec.setInput(Bytes(49, 0)));
  EXPECT_TRUE(codec.setInput(Bytes(48, 0)));
}

TEST(H264CodecTest, DecoderHasNoInputBufferAndPassesThrough) {
  H264Codec codec;
  codec.setWidth(320);
  codec.setHeight(240);
  ASSERT_TRUE(codec.decompressBegin());
  EXPECT_EQ(codec.inputFormat(), visio_format::kAVC1);
  EXPECT_EQ(codec.outputFormat(), visio_format::kAVC1);
  EXPECT_FALSE(codec.hasInputBuffer());
  // No input was ever set, and decompressing still succeeds with an empty output.
  EXPECT_TRUE(codec.decompress());
  EXPECT_TRUE(codec.output().empty());
  EXPECT_TRUE(codec.decompressEnd());
}

}  // namespace
