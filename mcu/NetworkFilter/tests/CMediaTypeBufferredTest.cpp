/*
 * Checks the conversion between a media type and its flat bytes: a fixed part of 64 bytes, the
 * last four holding the format block's length in little-endian order, then the block itself.
 * setMediaType produces the bytes, setBuffer takes them from outside after checking the length,
 * and getMediaType gives a type rebuilt from them and cached. The tests compare the pointers it
 * returns to tell a cached answer from a new one.
 */
#include "CMediaTypeBufferred.h"

#include "MediaTypeSamples.h"

#include <boost/endian/conversion.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

using testing_support::flatten;
using testing_support::speexAudioType;
using testing_support::videoType;
using Bytes = std::vector<uint8_t>;

TEST(CMediaTypeBufferredTest, SpeexAudioFlattensToTheDeclaredBytes) {
  const Bytes flat = flatten(speexAudioType());

  ASSERT_EQ(flat.size(), 92u);
  const Bytes beginning = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x9F, 0x58, 0x05,
                           0x56, 0xC3, 0xCE, 0x11, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A,
                           0x00, 0x00, 0x00, 0x00, 0x61, 0x75, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00};
  EXPECT_EQ(Bytes(flat.begin(), flat.begin() + beginning.size()), beginning);
  // 0x1C is 28, the length of the format block: 64 + 28 gives the 92 bytes above.
  EXPECT_EQ(Bytes(flat.begin() + 60, flat.begin() + 64), (Bytes{0x1C, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(flat.begin() + 64, flat.end()), speexAudioType().format);
}

TEST(CMediaTypeBufferredTest, RebuildGivesAnEqualTypeWithAFormatBlockOfItsOwn) {
  CMediaType empty = speexAudioType();
  // Only the block goes; the format type stays set, so a type that names a format but carries no
  // block must flatten to the bare 64 bytes.
  empty.format.clear();
  struct Case {
    const char* name;
    CMediaType type;
    uint32_t flatSize;
  };
  const Case cases[] = {
      {"audio", speexAudioType(), 92},
      {"video information", videoType(FORMAT_VIDEOINFO), 64 + 88},
      {"extended video information", videoType(FORMAT_VIDEOINFO2), 64 + 112},
      {"no format block", empty, 64},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CMediaTypeBufferred flat;
    flat.setMediaType(test.type);
    ASSERT_EQ(flat.getBufferSize(), test.flatSize);

    const CMediaType* rebuilt = flat.getMediaType();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->majorType, test.type.majorType);
    EXPECT_EQ(rebuilt->subType, test.type.subType);
    EXPECT_EQ(rebuilt->fixedSizeSamples, test.type.fixedSizeSamples);
    EXPECT_EQ(rebuilt->temporalCompression, test.type.temporalCompression);
    EXPECT_EQ(rebuilt->sampleSize, test.type.sampleSize);
    EXPECT_EQ(rebuilt->formatType, test.type.formatType);
    EXPECT_EQ(rebuilt->format, test.type.format);
    // Two empty vectors may both give a null data pointer, so the addresses are compared only when
    // there is a block.
    if (!rebuilt->format.empty()) {
      EXPECT_NE(rebuilt->format.data(), test.type.format.data());
    }
    // The rebuilt block lives as long as the cached type, not as the flat bytes.
    EXPECT_NE(static_cast<const void*>(rebuilt->format.data()), static_cast<const void*>(flat.getBuffer() + 64));
  }
}

TEST(CMediaTypeBufferredTest, EmptyObjectHasNoBytesAndNoType) {
  CMediaTypeBufferred flat;
  EXPECT_EQ(flat.getBuffer(), nullptr);
  EXPECT_EQ(flat.getBufferSize(), 0u);
  EXPECT_EQ(flat.getMediaType(), nullptr);
}

TEST(CMediaTypeBufferredTest, ZeroLengthKeepsTheBytesAndTheCachedType) {
  CMediaTypeBufferred flat;
  flat.setMediaType(speexAudioType());
  const CMediaType* cached = flat.getMediaType();
  const Bytes before(flat.getBuffer(), flat.getBuffer() + flat.getBufferSize());

  // A null pointer is accepted here because the length is 0. The same cached pointer afterwards
  // shows that nothing was rebuilt.
  EXPECT_TRUE(flat.setBuffer(nullptr, 0));

  EXPECT_EQ(Bytes(flat.getBuffer(), flat.getBuffer() + flat.getBufferSize()), before);
  EXPECT_EQ(flat.getMediaType(), cached);
}

TEST(CMediaTypeBufferredTest, NewBytesRebuildOnceAndTheSameTypeIsAnsweredAgain) {
  CMediaTypeBufferred flat;
  flat.setMediaType(speexAudioType());
  // Fills the cache before the bytes change; a cache that outlived setBuffer would answer with the
  // audio type below.
  const CMediaType* audio = flat.getMediaType();
  ASSERT_EQ(audio->majorType, MAJOR_AUDIO);

  const Bytes video = flatten(videoType(FORMAT_VIDEOINFO));
  ASSERT_TRUE(flat.setBuffer(video.data(), static_cast<uint32_t>(video.size())));
  const CMediaType* rebuilt = flat.getMediaType();

  EXPECT_EQ(*rebuilt, videoType(FORMAT_VIDEOINFO));
  EXPECT_EQ(flat.getMediaType(), rebuilt);
  EXPECT_EQ(Bytes(flat.getBuffer(), flat.getBuffer() + flat.getBufferSize()), video);
}

TEST(CMediaTypeBufferredTest, FreeMediaTypeReleasesTheCacheAndKeepsTheBytes) {
  CMediaTypeBufferred flat;
  flat.setMediaType(speexAudioType());
  ASSERT_NE(flat.getMediaType(), nullptr);

  flat.freeMediaType();

  EXPECT_EQ(flat.getBufferSize(), 92u);
  // The type is compared by value, not by address: it is rebuilt from the bytes that stayed, and a
  // new allocation may land where the old one was.
  EXPECT_EQ(*flat.getMediaType(), speexAudioType());
}

TEST(CMediaTypeBufferredTest, RejectedBytesLeaveTheObjectAsItWas) {
  // Works on a copy and rewrites only the length field at offset 60, so the bytes that really
  // follow may disagree with it. The input needs at least 64 bytes.
  const auto withFormatLength = [](Bytes bytes, uint32_t formatLength) {
    boost::endian::store_little_u32(bytes.data() + 60, formatLength);
    return bytes;
  };
  const Bytes audio = flatten(speexAudioType());
  Bytes atCap = withFormatLength(Bytes(64 + 4096, 0), 4096);
  struct Case {
    const char* name;
    Bytes bytes;
    bool accepted;
  };
  // The audio bytes hold 28 after the fixed part: a length of 29 needs 93 of 92 and is refused,
  // while 27 leaves one spare byte and passes. With u32 max, 64 + length wraps to 63 in 32 bits,
  // so a check made by such an addition would let it through. The 4097 bytes of the last case are
  // all present, so only the cap can refuse them.
  const Case cases[] = {
      {"63 bytes", Bytes(63, 0), false},
      {"64 bytes, no format block", Bytes(64, 0), true},
      {"format block one byte past the end", withFormatLength(audio, 29), false},
      {"format block ends at the end", audio, true},
      {"bytes after the format block", withFormatLength(audio, 27), true},
      {"format block of u32 max", withFormatLength(audio, 0xFFFFFFFF), false},
      {"format block at the cap", atCap, true},
      {"format block over the cap", withFormatLength(Bytes(64 + 4097, 0), 4097), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CMediaTypeBufferred flat;
    // Loads and caches another type first, so that a refusal can be shown to leave both the bytes
    // and the cached pointer alone.
    flat.setMediaType(videoType(FORMAT_VIDEOINFO));
    const CMediaType* cached = flat.getMediaType();
    std::string rejection;

    const bool accepted = flat.setBuffer(test.bytes.data(), static_cast<uint32_t>(test.bytes.size()), &rejection);

    EXPECT_EQ(accepted, test.accepted);
    if (accepted) {
      EXPECT_TRUE(rejection.empty());
      // Spare bytes are kept: with a format length of 27 the buffer still counts 92 bytes.
      EXPECT_EQ(flat.getBufferSize(), test.bytes.size());
      const CMediaType* rebuilt = flat.getMediaType();
      EXPECT_EQ(rebuilt->formatLength(), boost::endian::load_little_u32(test.bytes.data() + 60));
    } else {
      EXPECT_FALSE(rejection.empty());
      EXPECT_EQ(Bytes(flat.getBuffer(), flat.getBuffer() + flat.getBufferSize()), flatten(videoType(FORMAT_VIDEOINFO)));
      EXPECT_EQ(flat.getMediaType(), cached);
    }
  }
}

}  // namespace
