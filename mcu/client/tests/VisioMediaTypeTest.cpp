/*
 * Checks the media types that the client core builds from its session properties, down to the
 * single byte of the format block. Each test gives a core its session, passes a CMediaType to one
 * of the two conversions and compares the fields, or the log lines when the conversion refuses.
 * Types are filled with leftovers beforehand, to show what a conversion replaces, clears or leaves
 * alone. The session must be set before a conversion, since the formats, sizes and rates come from
 * there.
 */
#include "FakeNetworkFilter.h"
#include "Guid.h"
#include "LogCapture.h"
#include "VisioClientPrivate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::LogCapture;

// Spaces are dropped before pairing, so the expected blocks can be grouped by field: "0100 1800"
// gives 01 00 18 00. A last digit without a partner is ignored, and a pair that does not start
// with a hexadecimal digit makes std::stoul throw.
std::vector<uint8_t> fromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t index = 0; index + 1 < digits.size(); index += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(index, 2), nullptr, 16)));
  }
  return bytes;
}

// A core whose session has these media properties, with video and audio output formats set.
std::unique_ptr<VisioClientPrivate> coreWithSession(const VisioVideoProperties& video,
                                                    const VisioAudioProperties& audio, uint32_t videoFormat,
                                                    uint32_t audioFormat) {
  auto core = std::make_unique<VisioClientPrivate>(std::make_unique<FakeNetworkFilter>());
  core->setSessionProperties(video, audio, videoFormat, audioFormat);
  // Both output formats are set so that tests using this core start from a complete setup; the
  // case without them is built by hand in the last test.
  core->setVideoOutputFormat(12);
  core->setAudioOutputFormat(1);
  return core;
}

// The rate is given in kbit/s, while the video block holds bit/s: 512 appears there as 512000,
// bytes 00 d0 07 00.
VisioVideoProperties videoOf(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t bitRateKbps) {
  VisioVideoProperties video;
  video.width = width;
  video.height = height;
  video.frameRate = frameRate;
  video.bitRateKbps = bitRateKbps;
  return video;
}

TEST(VisioMediaTypeTest, VideoTypeIsAnExtendedVideoInformationBlockByteForByte) {
  struct Case {
    const char* name;
    VisioVideoProperties video;
    uint32_t format;
    uint32_t fourcc;
    std::string block;
  };
  // Numbers are little-endian: 640 is 0x280, written 80020000. Time per frame counts 100 ns units,
  // 10,000,000 / 25 = 400000, and is cut down to a whole number, 666666 at 15 fps; a frame rate of
  // 0 gives 0 instead of a division. Image size is width x height x 3, so 16 x 16 gives 768. The
  // aspect ratio stays 4 : 3 even for that square picture. Each block adds up to 112 bytes.
  const Case cases[] = {
      {"640 x 480 at 25 fps, 512 kbit/s, AVC1", videoOf(640, 480, 25, 512), 20, 0x31435641,
       "00000000 00000000 80020000 e0010000"    // source rectangle
       "00000000 00000000 80020000 e0010000"    // target rectangle
       "00d00700 00000000"                      // bit rate, bit error rate
       "801a0600 00000000"                      // time per frame
       "00000000 00000000 04000000 03000000"    // interlace, copy protection, aspect ratio 4 : 3
       "00000000 00000000"                      // control flags, reserved
       "28000000 80020000 e0010000 0100 1800"   // bitmap header: size, width, height, planes, bits
       "41564331 00100e00"                      // compression "AVC1", image size 921600
       "00000000 00000000 00000000 00000000"},  // resolutions and colours
      {"320 x 240 at 15 fps, 256 kbit/s, XVID", videoOf(320, 240, 15, 256), 18, 0x44495658,
       "00000000 00000000 40010000 f0000000"
       "00000000 00000000 40010000 f0000000"
       "00e80300 00000000"
       "2a2c0a00 00000000"
       "00000000 00000000 04000000 03000000"
       "00000000 00000000"
       "28000000 40010000 f0000000 0100 1800"
       "58564944 00840300"
       "00000000 00000000 00000000 00000000"},
      {"no frame rate: no frame duration", videoOf(16, 16, 0, 0), 19, 0x34363248,
       "00000000 00000000 10000000 10000000"
       "00000000 00000000 10000000 10000000"
       "00000000 00000000"
       "00000000 00000000"
       "00000000 00000000 04000000 03000000"
       "00000000 00000000"
       "28000000 10000000 10000000 0100 1800"
       "48323634 00030000"
       "00000000 00000000 00000000 00000000"},
  };
  for (const Case& test : cases) {
    auto core = coreWithSession(test.video, VisioAudioProperties(), test.format, 2);
    CMediaType type;
    type.format = {1, 2, 3};  // a block of an earlier fill, replaced
    ASSERT_TRUE(core->convertVideoFormatToCompression(&type)) << test.name;
    // The length is asserted first, so a block of the wrong size stops the test before the byte
    // comparison.
    ASSERT_EQ(type.formatLength(), VisioClientPrivate::kVideoInfo2Size) << test.name;
    EXPECT_EQ(type.format, fromHex(test.block)) << test.name;
    EXPECT_EQ(type.majorType, (Guid{0x73646976, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}})) << test.name;
    // The subtype is the fourcc placed in the first GUID field over the same tail as the major
    // type, so the codec shows both here and in the bitmap header.
    EXPECT_EQ(type.subType, (Guid{test.fourcc, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}})) << test.name;
    EXPECT_EQ(type.formatType, (Guid{0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0, 0, 0xC0, 0xCC, 0x16, 0xBA}}));
    // Compressed pictures differ in size and may depend on earlier ones, hence no fixed size,
    // temporal compression set and a sample size of 0.
    EXPECT_EQ(type.fixedSizeSamples, 0);
    EXPECT_EQ(type.temporalCompression, 1);
    EXPECT_EQ(type.sampleSize, 0u);
  }
}

TEST(VisioMediaTypeTest, AudioTypeIsTheSpeexWaveBlockByteForByte) {
  VisioAudioProperties audio;
  audio.samplingRate = 16000;
  audio.bitRateKbps = 24;
  // The session has no video format here: the audio conversion must not depend on one.
  auto core = coreWithSession(videoOf(0, 0, 0, 0), audio, 0, 2);
  CMediaType type;
  type.format = {9, 9};
  ASSERT_TRUE(core->convertAudioFormatToCompression(&type));
  // In little-endian order the tag 0x3E55 is 55 3e and the rate 16000 is 80 3e 00 00. The block is
  // 28 bytes long and replaces the two bytes left in the type.
  EXPECT_EQ(type.format, fromHex("553e 0100 803e0000 03000000 0000 0000 0800 0000 01000000 01000000"));
  EXPECT_EQ(type.majorType, (Guid{0x73647561, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}}));
  EXPECT_EQ(type.subType, (Guid{0x3E55, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}}));
  EXPECT_EQ(type.formatType, (Guid{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0, 0xAA, 0, 0x55, 0x59, 0x5A}}));
  EXPECT_EQ(type.fixedSizeSamples, 1);
  EXPECT_EQ(type.temporalCompression, 0);
  EXPECT_EQ(type.sampleSize, 0u);
}

TEST(VisioMediaTypeTest, TypesThatCannotBeBuiltFailWithTheirLogLine) {
  struct Case {
    const char* name;
    bool video;
    bool withType;
    uint32_t videoFormat;
    uint32_t audioFormat;
    std::string line;
  };
  // A session format of 18 with 2 is accepted by both conversions, so each row departs from it in
  // one respect: the missing type, or the one format that the conversion under test reads.
  const Case cases[] = {
      {"no video type", true, false, 18, 2, "Video CMediaType is NULL"},
      {"no audio type", false, false, 18, 2, "Audio CMediaType is NULL"},
      {"no session video", true, true, 0, 2, "Unrecognized format 0"},
      {"a raw session format", true, true, 2, 2, "Unrecognized format 2"},
      {"an unknown session format", true, true, 21, 2, "Unrecognized format 21"},
      {"no session audio", false, true, 18, 0, "Unknown format: 0"},
      {"PCM session audio", false, true, 18, 1, "Unknown format: 1"},
  };
  for (const Case& test : cases) {
    auto core = coreWithSession(videoOf(320, 240, 15, 256), VisioAudioProperties(), test.videoFormat, test.audioFormat);
    CMediaType type;
    type.format = {7, 7, 7};
    CMediaType* given = test.withType ? &type : nullptr;
    // Capturing starts after the core is set up and just before the conversion, so the count of
    // one covers the refusal itself.
    LogCapture log;
    const bool built =
        test.video ? core->convertVideoFormatToCompression(given) : core->convertAudioFormatToCompression(given);
    EXPECT_FALSE(built) << test.name;
    EXPECT_EQ(log.count(test.line), 1u) << test.name;
    // Only a refused video type keeps its old block. The audio conversion empties it, as the next
    // test shows.
    if (test.video && test.withType) {
      EXPECT_EQ(type.format, (std::vector<uint8_t>{7, 7, 7})) << test.name;
    }
  }
}

// A refused audio conversion has already written the general fields by the time it fails: the PCM
// subtype is cleared to an empty GUID and the old block is dropped. Callers must go by the return
// value, as the type no longer holds what it held before.
TEST(VisioMediaTypeTest, FailedAudioTypeKeepsTheGeneralPart) {
  auto core = coreWithSession(videoOf(0, 0, 0, 0), VisioAudioProperties(), 0, 0);
  CMediaType type;
  type.subType = Guid::fromWaveTag(1);
  type.format = {1, 2, 3};
  EXPECT_FALSE(core->convertAudioFormatToCompression(&type));
  EXPECT_EQ(type.majorType, MAJOR_AUDIO);
  EXPECT_EQ(type.subType, Guid{});
  EXPECT_EQ(type.formatType, FORMAT_WAVE);
  EXPECT_EQ(type.fixedSizeSamples, 1);
  EXPECT_EQ(type.temporalCompression, 0);
  EXPECT_TRUE(type.format.empty());
}

TEST(VisioMediaTypeTest, MissingOutputFormatsAreNotedAndTheTypesStillBuilt) {
  VisioAudioProperties audio;
  audio.samplingRate = 8000;
  // Built without the helper, which would set the output formats whose absence is tested here.
  auto core = std::make_unique<VisioClientPrivate>(std::make_unique<FakeNetworkFilter>());
  core->setSessionProperties(videoOf(176, 144, 10, 64), audio, 18, 2);
  LogCapture log;
  CMediaType video;
  CMediaType sound;
  EXPECT_TRUE(core->convertVideoFormatToCompression(&video));
  EXPECT_TRUE(core->convertAudioFormatToCompression(&sound));
  // Each notice comes once over both conversions, so neither conversion repeats the other's. A
  // missing output format is only noted and, unlike a missing session format, does not make the
  // conversion fail.
  EXPECT_EQ(log.count("No video format specified, video output disabled"), 1u);
  EXPECT_EQ(log.count("No audio format specified, audio output disabled"), 1u);
}

}  // namespace
