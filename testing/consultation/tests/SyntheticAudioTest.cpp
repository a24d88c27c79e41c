/*
 * Checks the synthetic beeps three ways: the power and pitch of the samples as drawn, their
 * agreement with the byte form of a chunk, and the tone that is left after a trip through Speex.
 * The tone measures are themselves checked on silence and empty input along the way.
 */
#include "SpeexCodec.h"
#include "SyntheticAudio.h"
#include "ToneMeasure.h"
#include "VisioFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using consultation::goertzelPower;
using consultation::meanPower;
using consultation::SyntheticAudio;
using consultation::toneShare;

// Draws chunks 0 to chunks - 1 back to back, each into its own slice, so chunk 2 starts at sample
// 2 * kChunkSamples.
std::vector<int16_t> beeps(uint64_t chunks) {
  std::vector<int16_t> samples(chunks * SyntheticAudio::kChunkSamples);
  for (uint64_t index = 0; index < chunks; ++index) {
    SyntheticAudio::draw(
        index, std::span<int16_t, SyntheticAudio::kChunkSamples>(samples.data() + index * SyntheticAudio::kChunkSamples,
                                                                 SyntheticAudio::kChunkSamples));
  }
  return samples;
}

// Share of the signal's power, in blocks of 10 ms, at the tone, a neighbour and two harmonics.
void expectToneDominates(std::span<const int16_t> samples, double floor, double ceiling) {
  const auto share = [&samples](double frequency) {
    return toneShare(samples, frequency, SyntheticAudio::kSampleRate, SyntheticAudio::kChunkSamples);
  };
  EXPECT_GT(share(1000), floor);
  for (const double other : {500.0, 1300.0, 2000.0, 3000.0}) {
    SCOPED_TRACE(other);
    EXPECT_LT(share(other), ceiling);
  }
}

TEST(SyntheticAudioTest, BeepsOfOneKilohertzWithPauses) {
  const std::vector<int16_t> second = beeps(100);
  // A sine of amplitude A holds A² / 2 of power; the pauses halve it.
  const double tonePower = static_cast<double>(SyntheticAudio::kAmplitude) * SyntheticAudio::kAmplitude / 2;
  EXPECT_NEAR(meanPower(second), tonePower / 2, tonePower * 0.01);
  // Block by block the tone holds nearly all the power. Measured as one piece, beeps that sound
  // half the time have half the amplitude at 1000 Hz, hence a quarter of tonePower, against the
  // half that meanPower finds.
  expectToneDominates(second, 0.99, 0.001);
  // Over the whole second the pauses move half the tone's power to its sidebands.
  EXPECT_NEAR(goertzelPower(second, 1000, SyntheticAudio::kSampleRate), tonePower / 4, tonePower * 0.01);

  // Inside a single beep no pause dilutes the tone, so the full A² / 2 is expected.
  const std::span<const int16_t> firstBeep(second.data(), SyntheticAudio::kBeepSamples);
  EXPECT_NEAR(goertzelPower(firstBeep, 1000, SyntheticAudio::kSampleRate), tonePower, tonePower * 0.01);
  const std::span<const int16_t> firstPause(second.data() + SyntheticAudio::kBeepSamples, SyntheticAudio::kBeepSamples);
  EXPECT_EQ(meanPower(firstPause), 0);

  // Empty input, silence and a block length of zero must each give a plain 0, not the NaN of a
  // division by zero.
  EXPECT_EQ(meanPower({}), 0);
  EXPECT_EQ(goertzelPower({}, 1000, SyntheticAudio::kSampleRate), 0);
  EXPECT_EQ(toneShare(firstPause, 1000, SyntheticAudio::kSampleRate, SyntheticAudio::kChunkSamples), 0);
  EXPECT_EQ(toneShare(second, 1000, SyntheticAudio::kSampleRate, 0), 0);
}

TEST(SyntheticAudioTest, ChunkBytesAreTheSamplesInHostOrder) {
  const std::vector<int16_t> samples = beeps(3);
  // A chunk other than the first also shows that the index selects the right stretch of the
  // signal.
  const std::vector<uint8_t> bytes = SyntheticAudio::chunkBytes(2);
  ASSERT_EQ(bytes.size(), SyntheticAudio::kChunkBytes);
  EXPECT_EQ(std::memcmp(bytes.data(), samples.data() + 2 * SyntheticAudio::kChunkSamples, bytes.size()), 0);
}

TEST(SyntheticAudioTest, ToneDominatesAfterSpeexAtTheSessionRate) {
  // Captured at 44100 Hz, coded at the session's 16000 Hz, played at 44100 Hz.
  SpeexCodec encoder;
  encoder.setInputFormat(visio_format::kPcm);
  encoder.setInputRate(SyntheticAudio::kSampleRate);
  encoder.setOutputRate(16000);
  encoder.setBitsPerSample(16);
  encoder.setBitRate(24000);
  ASSERT_TRUE(encoder.compressBegin());
  SpeexCodec decoder;
  decoder.setOutputFormat(visio_format::kPcm);
  // The decoder's rates mirror the encoder's: 16000 Hz in, the capture rate out.
  decoder.setInputRate(16000);
  decoder.setOutputRate(SyntheticAudio::kSampleRate);
  decoder.setBitsPerSample(16);
  decoder.setBitRate(24000);
  ASSERT_TRUE(decoder.decompressBegin());

  const std::vector<int16_t> captured = beeps(300);
  // The frame size is in bytes, two to a sample.
  const size_t packetSamples = encoder.getInputFrameSize() / 2;
  std::vector<int16_t> played;
  // A tail shorter than a whole packet is not sent.
  for (size_t first = 0; first + packetSamples <= captured.size(); first += packetSamples) {
    const std::span<const uint8_t> pcm(reinterpret_cast<const uint8_t*>(captured.data() + first), packetSamples * 2);
    ASSERT_TRUE(encoder.setInput(pcm));
    ASSERT_TRUE(encoder.compress());
    ASSERT_TRUE(decoder.setInput(encoder.output()));
    ASSERT_TRUE(decoder.decompress());
    const std::span<const uint8_t> decoded = decoder.output();
    const size_t start = played.size();
    played.resize(start + decoded.size() / 2);
    // Halving and doubling the size drops an odd last byte: 7 bytes would give 3 samples and copy
    // 6.
    std::memcpy(played.data() + start, decoded.data(), decoded.size() / 2 * 2);
  }
  // About as much sound comes out as went in, the resamplers' delays aside.
  EXPECT_GT(played.size(), captured.size() * 9 / 10);
  // Speex is lossy, so the limits are wider than for the drawn signal: 0.9 instead of 0.99, and
  // 0.01 instead of 0.001.
  expectToneDominates(played, 0.9, 0.01);
}

}  // namespace
