/*
 * Decodes packets made of one frame-count byte followed by the Speex bits of those frames.
 * setRates builds the codec state and, when the output rate differs from the coded one, a
 * resampler. decode first checks the count, the frame headers and the room, then decodes all
 * frames into a sample buffer, and only then fills the output directly or through the resampler. A
 * packet refused on the way is counted with its cause and yields 0 bytes.
 */
#include "SpeexDecoder.h"

#include "SpeexRates.h"
#include "VisioFormat.h"
#include "ZenHelpers.h"

#include <speex/speex.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kResamplerQuality = 3;

}  // namespace

SpeexDecoder::SpeexDecoder(const WaveFormat& description) {
  if (description.formatTag != visio_format::kWaveTagSpeex) return;
  setRates(description.samplesPerSecond, description.samplesPerSecond);
}

SpeexDecoder::~SpeexDecoder() { destroyState(); }

void SpeexDecoder::destroyState() {
  if (m_state != nullptr) speex_decoder_destroy(m_state);
  m_state = nullptr;
  if (m_resampler != nullptr) speex_resampler_destroy(m_resampler);
  m_resampler = nullptr;
  m_resampled = {};
}

void SpeexDecoder::setRates(uint32_t speexRate, uint32_t outputRate) {
  // The mode and the resampler's rates are chosen when the states are created, so a change of
  // rates starts from new ones. Settings such as the enhancement must be made again afterwards.
  destroyState();
  // A rate missing from the table has a negative index, which becomes 0.
  const int speexIndex = std::max(speex_rates::indexOf(speexRate), 0);
  const int outputIndex = speex_rates::indexOf(outputRate);
  m_outputIndex = outputIndex < 0 ? speexIndex : outputIndex;
  m_speexIndex = speex_rates::codedIndex(speexIndex);

  m_state = speex_decoder_init(speex_lib_get_mode(speex_rates::modeId(m_speexIndex)));
  spx_int32_t codedRate = static_cast<spx_int32_t>(speex_rates::kRates[m_speexIndex]);
  speex_decoder_ctl(m_state, SPEEX_SET_SAMPLING_RATE, &codedRate);
  speex_decoder_ctl(m_state, SPEEX_GET_FRAME_SIZE, &m_frameSize);

  if (m_outputIndex != m_speexIndex) {
    int error = 0;
    const uint32_t rate = speex_rates::kRates[m_outputIndex];
    m_resampler = speex_resampler_init(1, speex_rates::kRates[m_speexIndex], rate, kResamplerQuality, &error);
    // Room for two seconds of output. The 50 frames allowed in a packet, at 20 ms each, make one
    // second.
    m_resampled.resize(size_t{2} * rate);
  }
}

void SpeexDecoder::setEnhancement(int32_t value) {
  if (m_state != nullptr) speex_decoder_ctl(m_state, SPEEX_SET_ENH, &value);
}

speex_frames::Band SpeexDecoder::band() const {
  if (m_speexIndex == speex_rates::kUltraWidebandIndex) return speex_frames::Band::UltraWide;
  if (m_speexIndex == speex_rates::kWidebandIndex) return speex_frames::Band::Wide;
  return speex_frames::Band::Narrow;
}

uint64_t SpeexDecoder::decode(uint8_t* output, uint64_t capacity, const uint8_t* packet, uint64_t length) {
  if (m_state == nullptr) return 0;
  // Checked before the count byte is read, since an empty packet has none.
  if (length == 0) {
    m_drops.count("empty", "0 bytes");
    return 0;
  }
  const uint32_t frames = packet[0];
  if (frames == 0 || frames > kMaxFramesPerPacket) {
    m_drops.count("frame count out of range",
                  formatString("%u frames in %llu bytes", frames, static_cast<unsigned long long>(length)));
    return 0;
  }
  // Every frame's headers are walked before the library sees the bits: it reports what it refuses on standard error.
  if (const std::optional<speex_frames::Fault> fault =
          speex_frames::check(std::span(packet + 1, length - 1), frames, band())) {
    m_drops.count(fault->cause, formatString("frame %u of %u in %llu bytes", fault->frame, frames,
                                             static_cast<unsigned long long>(length)));
    return 0;
  }
  // Three narrowband frames of 160 samples make 480 samples, or 960 bytes.
  const uint64_t sampleCount = uint64_t{frames} * m_frameSize;
  // The samples are decoded, then resampled, into the output: both must fit before anything is written.
  uint64_t resultBytes = sampleCount * 2;
  if (m_resampler != nullptr) {
    const uint64_t speexRate = speex_rates::kRates[m_speexIndex];
    const uint64_t outputRate = speex_rates::kRates[m_outputIndex];
    // Rounded up to whole samples: from 8000 to 16000 Hz, 480 samples become 960, or 1920 bytes.
    // The larger of the two sizes counts, so when the rate goes down the decoded size is still
    // required.
    resultBytes = std::max(resultBytes, (sampleCount * outputRate + speexRate - 1) / speexRate * 2);
  }
  // The library takes the byte count as an int, hence the limit on the length.
  if (output == nullptr || resultBytes > capacity || length - 1 > INT_MAX) {
    m_drops.count(
        "decoded samples beyond the output",
        formatString("%u frames making %llu bytes for an output of %llu", frames,
                     static_cast<unsigned long long>(resultBytes), static_cast<unsigned long long>(capacity)));
    return 0;
  }

  // Read in place: a copy into the library's own buffer writes a line on standard error whenever a packet is
  // longer than any before. Decoding only reads the bits.
  SpeexBits bits{};
  speex_bits_set_bit_buffer(&bits, const_cast<uint8_t*>(packet + 1), static_cast<int>(length - 1));
  m_samples.resize(sampleCount);
  for (uint32_t frame = 0; frame < frames; ++frame) {
    // The bit position carries over from frame to frame, so each call goes on where the last one
    // stopped. One bad frame drops the whole packet, with the output still untouched.
    if (speex_decode_int(m_state, &bits, m_samples.data() + frame * m_frameSize) != 0) {
      m_drops.count("undecodable frame", formatString("frame %u of %u in %llu bytes", frame + 1, frames,
                                                      static_cast<unsigned long long>(length)));
      return 0;
    }
  }

  if (m_resampler == nullptr) {
    std::memcpy(output, m_samples.data(), sampleCount * 2);
    return sampleCount * 2;
  }
  spx_uint32_t consumed = static_cast<spx_uint32_t>(sampleCount);
  // Both counts work in two directions: they go in as limits, in samples, and come back as what
  // was used and made. The bytes returned follow the count made, not the estimate above.
  spx_uint32_t produced = static_cast<spx_uint32_t>(std::min<uint64_t>(m_resampled.size(), capacity / 2));
  speex_resampler_process_int(m_resampler, 0, m_samples.data(), &consumed, m_resampled.data(), &produced);
  std::memcpy(output, m_resampled.data(), uint64_t{produced} * 2);
  return uint64_t{produced} * 2;
}
