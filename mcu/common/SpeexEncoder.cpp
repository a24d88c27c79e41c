/*
 * Encodes mono PCM into packets of one frame-count byte followed by the Speex bits. encode widens
 * or copies the input to 16-bit samples, resamples them to the coded rate if needed, then cleans
 * and encodes them frame by frame. setRates builds the codec, the preprocessor and the resampler
 * together, and must run again for new rates. Denoise and gain control choices survive that
 * rebuild, while the settings sent straight to the codec do not.
 */
#include "SpeexEncoder.h"

#include "SpeexRates.h"
#include "VisioFormat.h"

#include <speex/speex.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kResamplerQuality = 3;
// A frame is speech when the preprocessor is more sure of it than this, in percent.
constexpr int32_t kSpeechThreshold = 97;
// The packet's first byte counts its frames.
constexpr size_t kMaxFramesPerPacket = UINT8_MAX;

}  // namespace

SpeexEncoder::SpeexEncoder(const WaveFormat& description) {
  // Any other tag leaves m_codesPcm false, so setRates builds nothing and encode returns 0.
  if (description.formatTag != visio_format::kWaveTagPcm) return;
  m_codesPcm = true;
  // Set before setRates, which sizes the resampling buffer with it.
  if (description.bitsPerSample == 8) m_bytesPerSample = 1;
  setRates(description.samplesPerSecond, description.samplesPerSecond);
}

SpeexEncoder::~SpeexEncoder() { destroyState(); }

void SpeexEncoder::destroyState() {
  if (m_state != nullptr) speex_encoder_destroy(m_state);
  m_state = nullptr;
  if (m_preprocessor != nullptr) speex_preprocess_state_destroy(m_preprocessor);
  m_preprocessor = nullptr;
  if (m_resampler != nullptr) speex_resampler_destroy(m_resampler);
  m_resampler = nullptr;
  m_resampled = {};
  // The bit buffer is made by the first encode, so it is destroyed only if that has happened.
  if (m_bitsReady) speex_bits_destroy(&m_bits);
  m_bitsReady = false;
}

void SpeexEncoder::setRates(uint32_t inputRate, uint32_t speexRate) {
  if (!m_codesPcm) return;
  destroyState();
  m_inputIndex = std::max(speex_rates::indexOf(inputRate), 0);
  const int speexIndex = speex_rates::indexOf(speexRate);
  // An unknown Speex rate follows the input rate, which itself falls back to the table's first
  // entry.
  m_speexIndex = speex_rates::codedIndex(speexIndex < 0 ? m_inputIndex : speexIndex);

  m_state = speex_encoder_init(speex_lib_get_mode(speex_rates::modeId(m_speexIndex)));
  spx_int32_t codedRate = static_cast<spx_int32_t>(speex_rates::kRates[m_speexIndex]);
  speex_encoder_ctl(m_state, SPEEX_SET_SAMPLING_RATE, &codedRate);
  speex_encoder_ctl(m_state, SPEEX_GET_FRAME_SIZE, &m_frameSize);

  if (m_inputIndex != m_speexIndex) {
    int error = 0;
    m_resampler = speex_resampler_init(1, speex_rates::kRates[m_inputIndex], speex_rates::kRates[m_speexIndex],
                                       kResamplerQuality, &error);
    // This caps what one encode can get from the resampler: 8000 samples, one second, for 8-bit
    // input coded at 8000 Hz.
    m_resampled.resize(size_t{m_bytesPerSample} * speex_rates::kRates[m_speexIndex]);
  }

  // The preprocessor works on blocks of one codec frame at the coded rate, so encode must resample
  // before running it.
  m_preprocessor = speex_preprocess_state_init(m_frameSize, codedRate);
  spx_int32_t on = 1;
  speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_SET_VAD, &on);
  // A new preprocessor starts with the library's defaults, so the remembered choices are applied
  // again.
  setDenoise(m_denoise);
  setAgc(m_agc);
}

void SpeexEncoder::setBitRate(int32_t value) {
  if (m_state != nullptr) speex_encoder_ctl(m_state, SPEEX_SET_BITRATE, &value);
}

void SpeexEncoder::setComplexity(int32_t value) {
  if (m_state != nullptr) speex_encoder_ctl(m_state, SPEEX_SET_COMPLEXITY, &value);
}

void SpeexEncoder::setQuality(int32_t value) {
  if (m_state != nullptr) speex_encoder_ctl(m_state, SPEEX_SET_QUALITY, &value);
}

void SpeexEncoder::setVad(int32_t value) {
  if (m_state != nullptr) speex_encoder_ctl(m_state, SPEEX_SET_VAD, &value);
}

void SpeexEncoder::setDenoise(bool enabled) {
  // Remembered even when there is no preprocessor yet, for the next setRates to apply.
  m_denoise = enabled;
  spx_int32_t value = enabled ? 1 : 0;
  if (m_preprocessor != nullptr) speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_SET_DENOISE, &value);
}

void SpeexEncoder::setAgc(bool enabled) {
  m_agc = enabled;
  spx_int32_t value = enabled ? 1 : 0;
  if (m_preprocessor != nullptr) speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_SET_AGC, &value);
}

uint64_t SpeexEncoder::encode(uint8_t* output, uint64_t capacity, const uint8_t* input, uint64_t length) {
  // Cleared first, so that a call that encodes no frame reports no speech.
  m_speech = false;
  if (m_state == nullptr || output == nullptr || capacity == 0) return 0;
  if (!m_bitsReady) {
    speex_bits_init(&m_bits);
    m_bitsReady = true;
  }
  // Drops the last packet's bits only; the codec's state carries on from packet to packet.
  speex_bits_reset(&m_bits);

  if (m_bytesPerSample == 1) {
    m_samples.resize(length);
    for (uint64_t i = 0; i < length; ++i) {
      // Unsigned 8-bit samples are centred on 128. So 128 becomes 0, 255 becomes 32512 and 0
      // becomes -32768.
      m_samples[i] = static_cast<int16_t>(static_cast<uint16_t>(input[i] << 8) ^ 0x8000);
    }
  } else {
    // An odd last byte is left out, being half a sample.
    m_samples.resize(length / 2);
    if (!m_samples.empty()) std::memcpy(m_samples.data(), input, m_samples.size() * 2);
  }

  int16_t* samples = m_samples.data();
  size_t sampleCount = m_samples.size();
  if (m_resampler != nullptr) {
    spx_uint32_t consumed = static_cast<spx_uint32_t>(std::min<size_t>(sampleCount, UINT32_MAX));
    spx_uint32_t produced = static_cast<spx_uint32_t>(m_resampled.size());
    speex_resampler_process_int(m_resampler, 0, samples, &consumed, m_resampled.data(), &produced);
    samples = m_resampled.data();
    sampleCount = produced;
  }

  // Samples that do not fill a whole frame are dropped.
  const size_t frames = std::min(sampleCount / static_cast<size_t>(m_frameSize), kMaxFramesPerPacket);
  // With frames of 160 samples, 1000 samples make 6 frames and the last 40 are left out.
  output[0] = static_cast<uint8_t>(frames);
  for (size_t frame = 0; frame < frames; ++frame) {
    int16_t* samplesOfFrame = samples + frame * m_frameSize;
    // Changes the samples in place, so it has to come before the encoding.
    speex_preprocess_run(m_preprocessor, samplesOfFrame);
    spx_int32_t probability = 0;
    speex_preprocess_ctl(m_preprocessor, SPEEX_PREPROCESS_GET_PROB, &probability);
    // Overwritten by each frame, so the last frame of the packet decides.
    m_speech = probability > kSpeechThreshold;
    speex_encode_int(m_state, samplesOfFrame, &m_bits);
  }
  speex_bits_insert_terminator(&m_bits);
  // One byte of the capacity is already taken by the frame count.
  const int room = static_cast<int>(std::min<uint64_t>(capacity - 1, INT_MAX));
  const int written = speex_bits_write(&m_bits, reinterpret_cast<char*>(output + 1), room);
  // Adds the count byte. Input without a whole frame gives a single byte, a count of 0.
  return static_cast<uint64_t>(written) + 1;
}
