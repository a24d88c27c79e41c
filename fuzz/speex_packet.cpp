// Received audio packets: any bytes go through the Speex decoding wrapper for a few sessions and outputs. A packet
// must decode to at most one output buffer, and the library, which is not instrumented, must write nothing past
// an output of that size followed by guard bytes.
#include "FuzzSupport.h"
#include "SpeexCodec.h"
#include "VisioFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using fuzz_support::Bytes;

constexpr uint32_t kSessionRate = 16000;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 256;

struct Side {
  uint32_t outputRate;
  uint32_t bits;
};
constexpr Side kSides[] = {{8000, 16}, {44100, 16}, {16000, 8}};

// One codec and one bare decoder per side, made once: a packet changes the decoder's state, never its sizes.
class SideDecoders {
 public:
  explicit SideDecoders(const Side& side) : m_decoder(speexDescription()) {
    m_codec.setBitsPerSample(side.bits);
    m_codec.setInputRate(kSessionRate);
    m_codec.setOutputRate(side.outputRate);
    m_codec.setOutputFormat(visio_format::kPcm);
    FUZZ_REQUIRE(m_codec.decompressBegin());
    m_decoder.setRates(kSessionRate, side.outputRate);
    m_capacity = m_codec.getOutputFrameSize();
    m_guarded.assign(m_capacity + kGuardBytes, kGuard);
  }

  void decode(const uint8_t* data, size_t size) {
    if (!m_codec.setInput({data, size})) {
      FUZZ_REQUIRE(size > m_codec.inputCapacity());
      return;
    }
    FUZZ_REQUIRE(m_codec.decompress());
    const auto output = m_codec.output();
    FUZZ_REQUIRE(output.size() <= m_codec.outputCapacity());
    m_copy.assign(output.begin(), output.end());  // read whole, for AddressSanitizer

    const uint64_t length = m_decoder.decode(m_guarded.data(), m_capacity, data, size);
    FUZZ_REQUIRE(length <= m_capacity);
    FUZZ_REQUIRE(std::all_of(m_guarded.begin() + m_capacity, m_guarded.end(), [](uint8_t b) { return b == kGuard; }));
  }

 private:
  static WaveFormat speexDescription() {
    WaveFormat description;
    description.formatTag = visio_format::kWaveTagSpeex;
    description.channels = 1;
    description.samplesPerSecond = kSessionRate;
    return description;
  }

  SpeexCodec m_codec;
  SpeexDecoder m_decoder;
  uint64_t m_capacity = 0;
  Bytes m_guarded;
  Bytes m_copy;
};

}  // namespace

std::vector<fuzz_support::Seed> fuzz_support::seeds() {
  SpeexCodec encoder;
  encoder.setBitRate(32);
  encoder.setBitsPerSample(16);
  encoder.setInputRate(44100);
  encoder.setOutputRate(kSessionRate);
  encoder.setInputFormat(visio_format::kPcm);
  encoder.compressBegin();
  const size_t frame = encoder.getInputFrameSize();
  std::vector<Seed> seeds;
  for (int packet = 0; packet < 4; ++packet) {
    std::vector<int16_t> samples(frame / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
      const double t = static_cast<double>(packet * samples.size() + i) / 44100;
      samples[i] = packet == 3 ? 0 : static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * 1000 * t));
    }
    Bytes pcm(samples.size() * 2);
    std::memcpy(pcm.data(), samples.data(), pcm.size());
    encoder.setInput(pcm);
    encoder.compress();
    const auto output = encoder.output();
    seeds.push_back({packet == 3 ? "silence" : "tone_" + std::to_string(packet), Bytes(output.begin(), output.end())});
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SideDecoders sides[] = {SideDecoders(kSides[0]), SideDecoders(kSides[1]), SideDecoders(kSides[2])};
  for (SideDecoders& side : sides) side.decode(data, size);
  return 0;
}
