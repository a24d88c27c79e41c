/*
 * Drives the Speex codec wrapper in both directions and compares its packets with those of the
 * plain library. Encoders and decoders are configured by setters, opened by their begin call, then
 * fed one input at a time through setInput, compress or decompress, and output. A packet is one
 * byte holding the frame count followed by the Speex bits. Tests of the mode rely on packet
 * lengths, tests of the sound on signal measurements, and tests of bad packets on empty output,
 * since decompress itself still succeeds for those.
 */
#include "SpeexCodec.h"

#include "LogCapture.h"
#include "VisioFormat.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCaptureRate = 44100;
constexpr uint32_t kSessionRate = 16000;

// Rates, sample size and input format are set before compressBegin opens the encoder. EXPECT is
// used because the ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<SpeexCodec> makeEncoder(uint32_t captureRate, uint32_t sessionRate, uint32_t bits = 16) {
  auto codec = std::make_unique<SpeexCodec>();
  codec->setBitRate(32);
  codec->setBitsPerSample(bits);
  codec->setInputRate(captureRate);
  codec->setOutputRate(sessionRate);
  codec->setInputFormat(visio_format::kPcm);
  EXPECT_TRUE(codec->compressBegin());
  return codec;
}

// The rates swap roles against makeEncoder: here the input is the session's side and the output
// the local one.
std::unique_ptr<SpeexCodec> makeDecoder(uint32_t sessionRate, uint32_t outputRate, uint32_t bits = 16) {
  auto codec = std::make_unique<SpeexCodec>();
  codec->setBitRate(32);
  codec->setBitsPerSample(bits);
  codec->setInputRate(sessionRate);
  codec->setOutputRate(outputRate);
  codec->setOutputFormat(visio_format::kPcm);
  EXPECT_TRUE(codec->decompressBegin());
  return codec;
}

// Copies the samples in the machine's own byte order; bytesToSamples reverses it.
Bytes samplesToBytes(const std::vector<int16_t>& samples) {
  Bytes bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<int16_t> bytesToSamples(std::span<const uint8_t> bytes) {
  // The division rounds down, so an odd last byte is dropped.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// A 1 kHz tone in beeps of 120 ms with 120 ms pauses: the denoiser would learn a steady tone as noise.
std::vector<int16_t> beeps(uint32_t rate, size_t count) {
  std::vector<int16_t> samples(count);
  // At 44100 Hz this is 5292 samples, twice the 2646 of a 60 ms input frame, so two frames of tone
  // alternate with two of silence. The first beep starts at sample 0.
  const size_t half = rate * 120 / 1000;
  for (size_t i = 0; i < count; ++i) {
    const bool on = (i / half) % 2 == 0;
    samples[i] = on ? static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 1000.0 * i / rate)) : 0;
  }
  return samples;
}

Bytes encodeFrame(SpeexCodec& codec, std::span<const uint8_t> frame) {
  EXPECT_TRUE(codec.setInput(frame));
  EXPECT_TRUE(codec.compress());
  // The packet is copied so that it outlasts the codec's next compress call.
  return Bytes(codec.output().begin(), codec.output().end());
}

// Every packet the encoder makes of the bytes, one input frame at a time.
std::vector<Bytes> encodeAll(SpeexCodec& codec, const Bytes& pcm) {
  std::vector<Bytes> packets;
  const size_t frame = codec.getInputFrameSize();
  // Only whole frames are encoded and a shorter rest is dropped: one second at 44100 Hz is 88200
  // bytes, which gives 16 frames of 5292 and leaves 3528 bytes unused.
  for (size_t offset = 0; offset + frame <= pcm.size(); offset += frame) {
    packets.push_back(encodeFrame(codec, std::span(pcm).subspan(offset, frame)));
  }
  return packets;
}

// Power of one frequency by the Goertzel recurrence.
double goertzel(const std::vector<int16_t>& samples, double frequency, uint32_t rate) {
  // The result is not divided by the number of samples, so two powers can be compared only when
  // they are taken over the same samples.
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double previous = 0, beforePrevious = 0;
  for (int16_t sample : samples) {
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

double rms(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  // An empty input gives 0/0, which is NaN, and a greater-than check on NaN fails.
  return std::sqrt(sum / samples.size());
}

// A packet as a plain library encoder of the mode makes it at quality 10, of silent frames.
Bytes referencePacket(int modeId, int frames) {
  void* state = speex_encoder_init(speex_lib_get_mode(modeId));
  int quality = 10;
  speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
  int frameSize = 0;
  // The library tells the frame length of the mode: 160 samples for narrowband, 320 for wideband,
  // 640 for ultra-wideband, each 20 ms at the mode's own rate.
  speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<int16_t> silence(frameSize);
  for (int i = 0; i < frames; ++i) speex_encode_int(state, silence.data(), &bits);
  speex_bits_insert_terminator(&bits);
  // Sized after the terminator is in, so its bits are counted; the extra byte is for the frame
  // count in front.
  Bytes packet(speex_bits_nbytes(&bits) + 1);
  packet[0] = static_cast<uint8_t>(frames);
  speex_bits_write(&bits, reinterpret_cast<char*>(packet.data() + 1), static_cast<int>(packet.size() - 1));
  speex_bits_destroy(&bits);
  speex_encoder_destroy(state);
  return packet;
}

// Each mode codes at a fixed rate, so a packet's length tells its mode.
size_t referencePacketLength(int modeId, int frames) { return referencePacket(modeId, frames).size(); }

TEST(SpeexCodecTest, FrameSizesFollowDirectionRatesAndPrecision) {
  struct Case {
    uint32_t inputFormat, outputFormat, inputRate, outputRate, bits;
    uint64_t inputFrame, outputFrame;
  };
  // Encoding works on 60 ms: 44100 Hz gives 2646 samples or 5292 bytes, and 16000 Hz gives 960
  // samples or 1920 bytes. At 8 bits a sample is one byte, hence 480 at 8000 Hz. Decoding has room
  // for a whole second, 16000 * 2 = 32000 bytes in. With Speex on both sides each frame size is
  // 64000, double that.
  const Case cases[] = {
      {visio_format::kPcm, visio_format::kSpeex, 44100, 16000, 16, 5292, 1920},  // 60 ms each side
      {visio_format::kPcm, visio_format::kSpeex, 8000, 8000, 8, 480, 480},
      {visio_format::kSpeex, visio_format::kPcm, 16000, 44100, 16, 32000, 88200},  // one second each side
      {visio_format::kSpeex, visio_format::kSpeex, 16000, 16000, 16, 64000, 64000},
  };
  for (const Case& c : cases) {
    SpeexCodec codec;
    codec.setInputFormat(c.inputFormat);
    codec.setOutputFormat(c.outputFormat);
    codec.setInputRate(c.inputRate);
    codec.setOutputRate(c.outputRate);
    codec.setBitsPerSample(c.bits);
    EXPECT_EQ(codec.getInputFrameSize(), c.inputFrame) << c.inputRate << " to " << c.outputRate;
    EXPECT_EQ(codec.getOutputFrameSize(), c.outputFrame) << c.inputRate << " to " << c.outputRate;
  }
}

TEST(SpeexCodecTest, CaptureAt44100MakesPacketsOfWholeWidebandFrames) {
  auto codec = makeEncoder(kCaptureRate, kSessionRate);
  EXPECT_EQ(codec->getInputFrameSize(), 5292u);
  EXPECT_EQ(codec->getOutputFrameSize(), 1920u);
  // One second of sound makes 16 whole input frames, hence the 16 packets expected below.
  const auto packets = encodeAll(*codec, samplesToBytes(beeps(kCaptureRate, kCaptureRate)));
  ASSERT_EQ(packets.size(), 16u);
  for (const Bytes& packet : packets) {
    ASSERT_FALSE(packet.empty());
    // The resampler's delay may leave the first packets one sample short of a third frame.
    EXPECT_TRUE(packet[0] == 2 || packet[0] == 3) << int{packet[0]};
    EXPECT_EQ(packet.size(), referencePacketLength(SPEEX_MODEID_WB, packet[0]));
  }
  // By the last packet the delay has been made up: 60 ms at 16000 Hz is 960 samples, exactly three
  // frames of 320.
  EXPECT_EQ(packets.back()[0], 3);
}

// Shows that session rates without a Speex mode of their own are served by one that has: 11025 and
// 22050 by wideband, 44100 and 48000 by ultra-wideband. The packet length reveals the choice.
TEST(SpeexCodecTest, SessionRateChoosesTheMode) {
  struct Case {
    uint32_t captureRate, sessionRate;
    int modeId;
  };
  const Case cases[] = {
      {44100, 8000, SPEEX_MODEID_NB},
      {44100, 11025, SPEEX_MODEID_WB},
      {44100, 16000, SPEEX_MODEID_WB},
      {44100, 22050, SPEEX_MODEID_WB},
      {44100, 32000, SPEEX_MODEID_UWB},
      {44100, 44100, SPEEX_MODEID_UWB},
      {44100, 48000, SPEEX_MODEID_UWB},
      // Outside the table: the capture rate's mode.
      {44100, 12000, SPEEX_MODEID_UWB},
      {8000, 12000, SPEEX_MODEID_NB},
  };
  for (const Case& c : cases) {
    auto codec = makeEncoder(c.captureRate, c.sessionRate);
    const auto packets = encodeAll(*codec, samplesToBytes(beeps(c.captureRate, c.captureRate / 2)));
    ASSERT_FALSE(packets.empty());
    // Only the last packet is judged, since earlier ones may hold a frame less. Three frames are
    // 60 ms in each mode, so the count is the same for all rows and only the length differs.
    const Bytes& last = packets.back();
    EXPECT_EQ(last[0], 3) << c.sessionRate;
    EXPECT_EQ(last.size(), referencePacketLength(c.modeId, 3)) << c.captureRate << " to " << c.sessionRate;
  }
}

TEST(SpeexCodecTest, DecoderRateOutsideTheTableDecodesNarrowbandWithoutResampling) {
  auto encoder = makeEncoder(8000, 8000);
  const auto packets = encodeAll(*encoder, samplesToBytes(beeps(8000, 4000)));
  auto decoder = makeDecoder(12000, 12000);
  ASSERT_TRUE(decoder->setInput(packets.back()));
  ASSERT_TRUE(decoder->decompress());
  // Three narrowband frames of 160 samples at two bytes each are 960 bytes. Resampling from 8000
  // to 12000 Hz would give 1440 and wideband frames 1920, so the size rules out both.
  EXPECT_EQ(decoder->output().size(), 3u * 160 * 2);
}

TEST(SpeexCodecTest, BeepsSurviveTheRoundTripAt44100) {
  auto encoder = makeEncoder(kCaptureRate, kSessionRate);
  // One decoder takes all packets in order, because Speex carries its state from frame to frame.
  auto decoder = makeDecoder(kSessionRate, kCaptureRate);
  std::vector<int16_t> decoded;
  for (const Bytes& packet : encodeAll(*encoder, samplesToBytes(beeps(kCaptureRate, 2 * kCaptureRate)))) {
    ASSERT_TRUE(decoder->setInput(packet));
    ASSERT_TRUE(decoder->decompress());
    const auto samples = bytesToSamples(decoder->output());
    decoded.insert(decoded.end(), samples.begin(), samples.end());
  }
  // Makes sure there is enough sound to measure: 33 packets of 60 ms should give nearly two
  // seconds, and more than one is required.
  ASSERT_GT(decoded.size(), kCaptureRate);
  // The tone is compared with 700 and 1400 Hz, where the beeps have little power, so noise or a
  // shifted pitch fails the test even when the output is loud.
  const double tone = goertzel(decoded, 1000, kCaptureRate);
  EXPECT_GT(tone, 20 * goertzel(decoded, 700, kCaptureRate));
  EXPECT_GT(tone, 20 * goertzel(decoded, 1400, kCaptureRate));
  // A sine of amplitude 12000 that sounds half of the time has an RMS of about 6000, so 1000
  // leaves wide room for coding and denoising losses yet catches near silence.
  EXPECT_GT(rms(decoded), 1000);
}

TEST(SpeexCodecTest, SilenceIsNotSpeech) {
  auto codec = makeEncoder(kCaptureRate, kSessionRate);
  const Bytes silence(codec->getInputFrameSize(), 0);
  // The verdict is checked after each frame, so it must be right from the first one and stay so
  // while the encoder's state builds up.
  for (int i = 0; i < 5; ++i) {
    encodeFrame(*codec, silence);
    EXPECT_FALSE(codec->isSpeech());
  }
}

TEST(SpeexCodecTest, EightBitInputGivesThePacketsOfItsSixteenBitWidening) {
  const auto tone = beeps(kCaptureRate, kCaptureRate);
  Bytes eightBit(tone.size());
  std::vector<int16_t> widened(tone.size());
  for (size_t i = 0; i < tone.size(); ++i) {
    // Eight-bit samples are unsigned with 128 as silence. A sample of 12000 becomes 46 + 128 = 174
    // and widens to 46 * 256 = 11776. The wide encoder gets this rounded value, not the original
    // tone, so both encoders start from equal samples and their packets can be compared byte for
    // byte.
    eightBit[i] = static_cast<uint8_t>((tone[i] >> 8) + 128);
    widened[i] = static_cast<int16_t>((eightBit[i] - 128) * 256);
  }
  auto narrow = makeEncoder(kCaptureRate, kSessionRate, 8);
  auto wide = makeEncoder(kCaptureRate, kSessionRate, 16);
  EXPECT_EQ(narrow->getInputFrameSize() * 2, wide->getInputFrameSize());
  const auto narrowPackets = encodeAll(*narrow, eightBit);
  ASSERT_FALSE(narrowPackets.empty());
  EXPECT_EQ(narrowPackets, encodeAll(*wide, samplesToBytes(widened)));
}

TEST(SpeexCodecTest, HostilePacketsDecodeToNothingAndWriteNothingPastTheOutput) {
  auto encoder = makeEncoder(kSessionRate, kSessionRate);
  const Bytes packet = encodeAll(*encoder, samplesToBytes(beeps(kSessionRate, kSessionRate / 5))).back();
  // The cases below rest on this packet really holding three frames, so that a count of 51 or 0
  // contradicts its contents.
  ASSERT_EQ(packet[0], 3);
  const Bytes fiftyFrames = referencePacket(SPEEX_MODEID_WB, 50);
  Bytes count51(packet);
  count51[0] = 51;
  Bytes count0(packet);
  count0[0] = 0;
  // Keeps the count of three but only two bytes of bits, too few for the frames it announces.
  const Bytes truncated(packet.begin(), packet.begin() + 3);

  struct Case {
    const char* name;
    Bytes packet;
    uint32_t outputRate, bits;
    bool decodes;
  };
  // Fifty wideband frames are 50 * 320 = 16000 samples, or 32000 bytes at 16 bits. A second of
  // output at 8000 Hz, or at 8 bits, takes only 16000 bytes, and both of those rows expect
  // nothing. At 44100 Hz a second takes 88200 bytes. The last row shows that 8000 Hz as such is no
  // obstacle: its three frames are 1920 bytes.
  const Case cases[] = {
      {"empty", {}, 16000, 16, false},
      {"count 0", count0, 16000, 16, false},
      {"count 51", count51, 16000, 16, false},
      {"50 frames to 8000 Hz", fiftyFrames, 8000, 16, false},
      {"50 frames at 8 bits", fiftyFrames, 16000, 8, false},
      {"50 frames to 44100 Hz", fiftyFrames, 44100, 16, true},
      {"50 frames to 16000 Hz", fiftyFrames, 16000, 16, true},
      {"truncated bits", truncated, 16000, 16, false},
      {"three frames to 8000 Hz", packet, 8000, 16, true},
  };
  constexpr uint8_t kGuard = 0xA5;
  constexpr size_t kGuardBytes = 64;
  for (const Case& c : cases) {
    testing_support::LogCapture log;
    auto codec = makeDecoder(kSessionRate, c.outputRate, c.bits);
    ASSERT_TRUE(codec->setInput(c.packet)) << c.name;
    // A refused packet is not an error to the caller: setInput and decompress both return true,
    // and only the empty output tells that nothing was decoded.
    ASSERT_TRUE(codec->decompress()) << c.name;
    EXPECT_EQ(!codec->output().empty(), c.decodes) << c.name;

    // The same packet straight into a decoder whose output is followed by guard bytes.
    WaveFormat description;
    description.formatTag = visio_format::kWaveTagSpeex;
    description.channels = 1;
    description.samplesPerSecond = kSessionRate;
    SpeexDecoder decoder(description);
    decoder.setRates(kSessionRate, c.outputRate);
    // The capacity is the codec's own output frame size, so the direct decoder works under the
    // same limit as the codec above.
    const uint64_t capacity = codec->getOutputFrameSize();
    // The whole buffer is filled with the guard value, but only the 64 bytes past the capacity
    // must keep it; the part before may be overwritten.
    Bytes output(capacity + kGuardBytes, kGuard);
    const uint64_t length = decoder.decode(output.data(), capacity, c.packet.data(), c.packet.size());
    EXPECT_EQ(length != 0, c.decodes) << c.name;
    EXPECT_LE(length, capacity) << c.name;
    EXPECT_TRUE(std::all_of(output.begin() + capacity, output.end(), [](uint8_t b) { return b == kGuard; })) << c.name;
  }
}

TEST(SpeexCodecTest, RefusedPacketIsLoggedAsAWarning) {
  testing_support::LogCapture log;
  auto codec = makeDecoder(kSessionRate, kSessionRate);
  // 51 is one more than the 50 frames accepted elsewhere. The 4 bytes in the expected message
  // include the count byte.
  ASSERT_TRUE(codec->setInput(Bytes{51, 1, 2, 3}));
  ASSERT_TRUE(codec->decompress());
  EXPECT_TRUE(codec->output().empty());
  // The first of its cause is logged at once.
  EXPECT_TRUE(log.contains(
      "Dropped 1 Speex packet(s) since the last report: frame count out of range (last from 51 frames in 4 bytes)"));
}

// One byte too many is refused and a full frame is accepted afterwards, so the refusal leaves the
// codec usable.
TEST(SpeexCodecTest, InputLongerThanOneFrameIsRefused) {
  auto codec = makeEncoder(kCaptureRate, kSessionRate);
  EXPECT_FALSE(codec->setInput(Bytes(codec->getInputFrameSize() + 1)));
  EXPECT_TRUE(codec->setInput(Bytes(codec->getInputFrameSize())));
}

// With Speex as the local format nothing is coded. The sending side returns the packet byte for
// byte, whereas the receiving side takes no input, and its decompress succeeds with empty output.
TEST(SpeexCodecTest, PassThroughsHandOverTheInput) {
  SpeexCodec sender;
  sender.setInputFormat(visio_format::kSpeex);
  sender.setInputRate(kSessionRate);
  sender.setOutputRate(kSessionRate);
  ASSERT_TRUE(sender.compressBegin());
  const Bytes packet{3, 0x10, 0x20, 0x30};
  ASSERT_TRUE(sender.setInput(packet));
  ASSERT_TRUE(sender.compress());
  EXPECT_EQ(Bytes(sender.output().begin(), sender.output().end()), packet);
  EXPECT_TRUE(sender.compressEnd());

  SpeexCodec receiver;
  receiver.setOutputFormat(visio_format::kSpeex);
  receiver.setInputRate(kSessionRate);
  receiver.setOutputRate(kSessionRate);
  ASSERT_TRUE(receiver.decompressBegin());
  // No buffer of its own: the client core never decodes for it.
  EXPECT_FALSE(receiver.hasInputBuffer());
  EXPECT_FALSE(receiver.setInput(packet));
  ASSERT_TRUE(receiver.decompress());
  EXPECT_TRUE(receiver.output().empty());
  EXPECT_TRUE(receiver.decompressEnd());
}

// The end calls succeed without a begin, while compress and decompress fail. Once ended, an
// encoder behaves like one that was never begun, and deleting an unopened codec must work too.
TEST(SpeexCodecTest, CodecWithoutBeginEndsAndIsDeleted) {
  {
    SpeexCodec codec;
    EXPECT_FALSE(codec.compress());
    EXPECT_FALSE(codec.decompress());
    EXPECT_TRUE(codec.compressEnd());
    EXPECT_TRUE(codec.decompressEnd());
  }
  auto unused = std::make_unique<SpeexCodec>();
  unused.reset();
  auto ended = makeEncoder(kCaptureRate, kSessionRate);
  EXPECT_TRUE(ended->compressEnd());
  EXPECT_FALSE(ended->compress());
}

TEST(SpeexCodecTest, SubtypeIsSpeexsWaveTag) {
  SpeexCodec codec;
  EXPECT_EQ(codec.getSubtype(), SUBTYPE_SPEEX);
  uint8_t bytes[Guid::kSize];
  codec.getSubtype().write(bytes);
  // Read low byte first, the two leading bytes form 0x3E55.
  EXPECT_EQ(bytes[0], 0x55);
  EXPECT_EQ(bytes[1], 0x3E);
}

}  // namespace
