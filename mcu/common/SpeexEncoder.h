#pragma once

#include "WaveFormat.h"

#include <speex/speex_bits.h>

#include <cstdint>
#include <vector>

struct SpeexPreprocessState_;
struct SpeexResamplerState_;

// The Speex encoder's library state: PCM at the input rate is resampled to the rate of the Speex mode, cleaned
// by the preprocessor (noise suppression, voice activity) and packed as a frame-count byte and the Speex bits.
class SpeexEncoder {
 public:
  // Codes only PCM (tag 1); another tag leaves the encoder without a codec state, encoding nothing.
  explicit SpeexEncoder(const WaveFormat& description);
  ~SpeexEncoder();
  SpeexEncoder(const SpeexEncoder&) = delete;
  SpeexEncoder& operator=(const SpeexEncoder&) = delete;

  // Rebuilds the library state for PCM at the input rate and the Speex mode of the Speex rate. A Speex rate
  // outside the table codes at the input rate's mode; an input rate outside it counts as 8000 Hz.
  void setRates(uint32_t inputRate, uint32_t speexRate);
  // The value goes to the library unchanged.
  void setBitRate(int32_t value);
  void setComplexity(int32_t value);
  void setQuality(int32_t value);
  void setVad(int32_t value);
  void setDenoise(bool enabled);
  void setAgc(bool enabled);

  // Encodes every whole Speex frame of the input into output; returns the packet's length (0 for none).
  uint64_t encode(uint8_t* output, uint64_t capacity, const uint8_t* input, uint64_t length);
  // Whether the last frame of the last packet held speech.
  bool isSpeech() const { return m_speech; }

 private:
  void destroyState();

  bool m_codesPcm = false;
  void* m_state = nullptr;
  SpeexBits m_bits{};
  bool m_bitsReady = false;
  SpeexPreprocessState_* m_preprocessor = nullptr;
  SpeexResamplerState_* m_resampler = nullptr;
  std::vector<int16_t> m_samples;
  std::vector<int16_t> m_resampled;
  uint32_t m_bytesPerSample = 2;
  int m_inputIndex = 0;
  int m_speexIndex = 0;
  int m_frameSize = 0;
  bool m_denoise = false;
  bool m_agc = false;
  bool m_speech = false;
};
