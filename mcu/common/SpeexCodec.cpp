/*
 * Turns PCM into Speex packets and back, or hands Speex packets on untouched when the other side
 * is Speex too. The begin methods pick the path from the formats set earlier, then build the
 * encoder or decoder with its settings. Packet calls use that companion under the mutex, and
 * return false once a release has dropped it.
 */
#include "SpeexCodec.h"

#include "VisioFormat.h"
#include "ZenLog.h"

namespace {

constexpr int32_t kComplexity = 3;
constexpr int32_t kQuality = 10;

}  // namespace

SpeexCodec::~SpeexCodec() { release(); }

bool SpeexCodec::compressBegin() {
  m_outputFormat = visio_format::kSpeex;
  if (m_inputFormat == visio_format::kSpeex) {
    // Cleared before allocating, so that only the input gets storage; compress points the output
    // at it.
    m_ownsOutput = false;
    allocateBuffers();
    return true;
  }
  // Allocation begins with a release, which drops the encoder, so it has to come before the
  // encoder is made.
  allocateBuffers();
  if (m_inputCapacity == 0) {
    ZENLOG(ZEN_LOG_WARNING, "Buffer size is 0 bytes, sampling rate: %u, precision: %u", m_inputRate, m_bitsPerSample);
  }
  WaveFormat description;
  description.formatTag = visio_format::kWaveTagPcm;
  description.channels = 1;
  description.samplesPerSecond = m_outputRate;
  description.averageBytesPerSecond = m_outputRate * 2;
  description.blockAlign = 2;
  description.bitsPerSample = static_cast<uint16_t>(m_bitsPerSample);

  std::lock_guard<std::mutex> guard(m_mutex);
  m_encoder = std::make_unique<SpeexEncoder>(description);
  // This rebuilds the library state, so the bit rate, complexity, quality and VAD settings must
  // follow it.
  m_encoder->setRates(m_inputRate, m_outputRate);
  // Quality is the last rate setting made: it decides the bit rate.
  m_encoder->setBitRate(static_cast<int32_t>(m_bitRate));
  m_encoder->setComplexity(kComplexity);
  m_encoder->setQuality(kQuality);
  // The codec's own voice detection stays off; the speech flag read in compress comes from the
  // encoder's preprocessor.
  m_encoder->setVad(0);
  m_encoder->setDenoise(true);
  m_encoder->setAgc(false);
  return true;
}

bool SpeexCodec::compress() {
  if (m_inputFormat == visio_format::kSpeex) {
    useInputAsOutput();
    return true;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_encoder) return false;
  m_outputLength = m_encoder->encode(m_output, m_outputCapacity, m_input, m_inputLength);
  m_speech = m_encoder->isSpeech();
  return true;
}

bool SpeexCodec::decompressBegin() {
  m_inputFormat = visio_format::kSpeex;
  if (m_outputFormat == visio_format::kSpeex) {
    // The packets stay where the caller holds them: no buffer of its own.
    release();
    m_ownsInput = false;
    m_ownsOutput = false;
    return true;
  }
  allocateBuffers();
  WaveFormat description;
  description.formatTag = visio_format::kWaveTagSpeex;
  description.channels = 1;
  description.samplesPerSecond = m_inputRate;

  std::lock_guard<std::mutex> guard(m_mutex);
  m_decoder = std::make_unique<SpeexDecoder>(description);
  m_decoder->setRates(m_inputRate, m_outputRate);
  m_decoder->setEnhancement(1);
  // Until a packet is decoded, the output spans one whole frame of the zero-filled buffer.
  m_outputLength = getOutputFrameSize();
  return true;
}

bool SpeexCodec::decompress() {
  if (m_outputFormat == visio_format::kSpeex) {
    useInputAsOutput();
    return true;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_decoder) return false;
  m_outputLength = m_decoder->decode(m_output, m_outputCapacity, m_input, m_inputLength);
  return true;
}

void SpeexCodec::release() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_encoder.reset();
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_decoder.reset();
  }
  AudioCodec::release();
}

Guid SpeexCodec::getSubtype() const { return Guid::fromWaveTag(visio_format::kWaveTagSpeex); }
