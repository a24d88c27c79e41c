/*
 * Checks the two readers that take a wave record or a bitmap header out of a media type's format
 * block. The layout test compares written and read fields with fixed bytes, and the others try
 * values on both sides of the limits. The helpers start from a valid type and change what the case
 * is about, so a refusal points to that change. An accepted read gives a value and leaves the
 * rejection text empty; a refused one gives no value and fills the text.
 */
#include "BitmapHeader.h"
#include "HexBytes.h"
#include "MediaTypeSamples.h"
#include "WaveFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::hexBytes;
using testing_support::hexOf;
using testing_support::speexAudioType;
using testing_support::speexWaveFormat;
using testing_support::videoBitmapHeader;
using testing_support::videoType;

// Each field at its offset, little-endian, the signed ones negative, all within the limits: a field read or written
// at the wrong place or width shows here, where a round trip would hide it.
TEST(FormatRecordLayoutTest, FieldsSitAtTheirOffsets) {
  // The bytes within a field differ where the limits allow, so swapped bytes show. The channel
  // count of 7 and the rate of 0x00010203, which is 66051 Hz, stay within the limits, and the
  // extension size is 0 because the block holds nothing after the record.
  const WaveFormat wave{.formatTag = 0x0102,
                        .channels = 0x0007,
                        .samplesPerSecond = 0x00010203,
                        .averageBytesPerSecond = 0x090A0B0C,
                        .blockAlign = 0x0D0E,
                        .bitsPerSample = 0x0F10,
                        .extensionSize = 0};
  const Bytes waveBytes = hexBytes("0201 0700 03020100 0c0b0a09 0e0d 100f 0000");
  Bytes written(WaveFormat::kSize);
  wave.write(written.data());
  EXPECT_EQ(hexOf(written), hexOf(waveBytes));
  CMediaType audio = speexAudioType();
  audio.format = waveBytes;
  EXPECT_EQ(WaveFormat::read(audio), wave);

  // The image size has to fit the dimensions: 0x0506 is 1286 pixels wide and 2 high, at 4 bytes
  // each 10288, and 0x1011 is 4113.
  const BitmapHeader header{.headerSize = 0x01020304,
                            .width = 0x00000506,
                            .height = -2,
                            .planes = 0x0708,
                            .bitsPerPixel = 0x090A,
                            .compression = 0x0B0C0D0E,
                            .imageSize = 0x00001011,
                            .horizontalResolution = -3,
                            .verticalResolution = 0x12131415,
                            .coloursUsed = 0x16171819,
                            .importantColours = 0x1A1B1C1D};
  const Bytes headerBytes =
      hexBytes("04030201 06050000 feffffff 0807 0a09 0e0d0c0b 11100000 fdffffff 15141312 19181716 1d1c1b1a");
  written.assign(BitmapHeader::kSize, 0);
  header.write(written.data());
  EXPECT_EQ(hexOf(written), hexOf(headerBytes));
  CMediaType video = videoType(FORMAT_VIDEOINFO);
  // Overwrites only the header inside a complete block, since the reader looks for it at the
  // offset that belongs to the format type.
  std::copy(headerBytes.begin(), headerBytes.end(), video.format.begin() + BitmapHeader::kVideoInfoOffset);
  EXPECT_EQ(BitmapHeader::read(video), header);
}

TEST(WaveFormatTest, ReadsTheRecordOfASpeexType) { EXPECT_EQ(WaveFormat::read(speexAudioType()), speexWaveFormat()); }

TEST(WaveFormatTest, RejectsWhatNoPinBufferMayBeSizedFrom) {
  const auto withWave = [](const std::function<void(WaveFormat&)>& change) {
    WaveFormat wave = speexWaveFormat();
    change(wave);
    return speexAudioType(wave);
  };
  CMediaType noExtensionRoom = speexAudioType();
  // The 28-byte block is an 18-byte record with 10 bytes of extension. With the last byte gone,
  // the record still declares 10 but only 9 follow.
  noExtensionRoom.format.pop_back();
  CMediaType shortRecord = speexAudioType();
  shortRecord.format.resize(WaveFormat::kSize - 1);
  CMediaType video = speexAudioType();
  // The bytes stay a valid wave record, so only the format type can cause the refusal.
  video.formatType = FORMAT_VIDEOINFO;
  struct Case {
    const char* name;
    CMediaType type;
    bool accepted;
  };
  // The limits include their ends: 8 channels and 192000 Hz pass, 9 and 192001 do not, and 0 is
  // refused for both.
  const Case cases[] = {
      {"record without extension", withWave([](WaveFormat& w) { w.extensionSize = 0; }), true},
      {"record one byte short", shortRecord, false},
      {"extension one byte past the block", noExtensionRoom, false},
      {"not a wave format block", video, false},
      {"0 channels", withWave([](WaveFormat& w) { w.channels = 0; }), false},
      {"1 channel", withWave([](WaveFormat& w) { w.channels = 1; }), true},
      {"8 channels", withWave([](WaveFormat& w) { w.channels = 8; }), true},
      {"9 channels", withWave([](WaveFormat& w) { w.channels = 9; }), false},
      {"0 Hz", withWave([](WaveFormat& w) { w.samplesPerSecond = 0; }), false},
      {"192000 Hz", withWave([](WaveFormat& w) { w.samplesPerSecond = 192000; }), true},
      {"192001 Hz", withWave([](WaveFormat& w) { w.samplesPerSecond = 192001; }), false},
      {"u32 max Hz", withWave([](WaveFormat& w) { w.samplesPerSecond = 0xFFFFFFFF; }), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string rejection;
    EXPECT_EQ(WaveFormat::read(test.type, &rejection).has_value(), test.accepted);
    EXPECT_EQ(rejection.empty(), test.accepted) << rejection;
  }
}

TEST(BitmapHeaderTest, ReadsTheHeaderAtTheOffsetOfEachBlock) {
  // The negative height must come back with its sign, not as a plain 480.
  const BitmapHeader header = videoBitmapHeader(640, -480);
  for (const Guid& formatType : {FORMAT_VIDEOINFO, FORMAT_VIDEOINFO2}) {
    EXPECT_EQ(BitmapHeader::read(videoType(formatType, header)), header);
  }
}

TEST(BitmapHeaderTest, RejectsWhatNoPinBufferMayBeSizedFrom) {
  const auto sized = [](int32_t width, int32_t height, uint32_t imageSize) {
    BitmapHeader header = videoBitmapHeader();
    header.width = width;
    header.height = height;
    header.imageSize = imageSize;
    return videoType(FORMAT_VIDEOINFO, header);
  };
  // The header takes 40 bytes, at offset 48 in one block and 72 in the other, so they need 88 and
  // 112 bytes; the cases cut them to 87 and 111.
  const auto cut = [](const Guid& formatType, size_t length) {
    CMediaType type = videoType(formatType);
    type.format.resize(length);
    return type;
  };
  CMediaType wave = videoType(FORMAT_VIDEOINFO);
  wave.formatType = FORMAT_WAVE;
  // A VIDEOINFO2 type whose block is only as long as a VIDEOINFO one: the header at 72 is not there.
  CMediaType shortExtended = videoType(FORMAT_VIDEOINFO);
  shortExtended.formatType = FORMAT_VIDEOINFO2;
  // 67108864 bytes, the most that the largest dimensions allow at 4 bytes a pixel; it fits in 32
  // bits.
  constexpr uint32_t kLargest = 4096u * 4096u * 4u;
  struct Case {
    const char* name;
    CMediaType type;
    bool accepted;
  };
  // The image size may reach width times height without its sign times 4, so a 1 x 1 image passes
  // with 4 bytes and fails with 5, while 0 is accepted. The lowest i32 has no positive counterpart
  // in 32 bits, so a reader that simply negated the height would overflow on it.
  const Case cases[] = {
      {"video information block one byte short", cut(FORMAT_VIDEOINFO, 87), false},
      {"extended block one byte short", cut(FORMAT_VIDEOINFO2, 111), false},
      {"extended type with a short block", shortExtended, false},
      {"not a video information block", wave, false},
      {"1 x 1, 4 bytes", sized(1, 1, 4), true},
      {"1 x 1, 5 bytes", sized(1, 1, 5), false},
      {"image size 0", sized(320, 240, 0), true},
      {"width 0", sized(0, 240, 0), false},
      {"width -1", sized(-1, 240, 0), false},
      {"width 4097", sized(4097, 240, 0), false},
      {"height 0", sized(320, 0, 0), false},
      {"height 4097", sized(320, 4097, 0), false},
      {"height -4097", sized(320, -4097, 0), false},
      {"height of i32 min", sized(320, std::numeric_limits<int32_t>::min(), 0), false},
      {"largest image", sized(4096, -4096, kLargest), true},
      {"largest image plus one byte", sized(4096, 4096, kLargest + 1), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string rejection;
    // The value and the text are checked together, so a refusal without a reason fails, and so
    // does a reason given with an accepted header.
    EXPECT_EQ(BitmapHeader::read(test.type, &rejection).has_value(), test.accepted);
    EXPECT_EQ(rejection.empty(), test.accepted) << rejection;
  }
}

}  // namespace
