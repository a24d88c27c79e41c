#pragma once

#include "SpeexFrames.h"
#include "WaveFormat.h"
#include "ZenDropCounter.h"

#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

// The Speex decoder's library state: a packet's frames are decoded to 16-bit samples at the rate of the Speex
// mode and resampled to the output rate. Refused packets are counted by cause and logged as summaries; the rest
// when the decoder goes.
class SpeexDecoder {
 public:
  static constexpr uint32_t kMaxFramesPerPacket = 50;

  // Decodes only Speex (tag 0x3E55); another tag leaves the decoder without a codec state, decoding nothing.
  explicit SpeexDecoder(const WaveFormat& description);
  ~SpeexDecoder();
  SpeexDecoder(const SpeexDecoder&) = delete;
  SpeexDecoder& operator=(const SpeexDecoder&) = delete;

  // Rebuilds the library state for the Speex mode of the Speex rate and PCM at the output rate. A Speex rate
  // outside the table counts as 8000 Hz; an output rate outside it is the Speex mode's rate.
  void setRates(uint32_t speexRate, uint32_t outputRate);
  void setEnhancement(int32_t value);

  // Decodes one packet into output; returns the bytes written, 0 for a packet refused or undecodable. A packet
  // is refused before anything is written when its frames or their resampled form would not fit the capacity,
  // and before the library sees it when its frames' headers do not add up (speex_frames::check).
  uint64_t decode(uint8_t* output, uint64_t capacity, const uint8_t* packet, uint64_t length);

 private:
  void destroyState();
  // The layers the decoder's mode reads.
  speex_frames::Band band() const;

  void* m_state = nullptr;
  SpeexResamplerState_* m_resampler = nullptr;
  std::vector<int16_t> m_samples;
  std::vector<int16_t> m_resampled;
  int m_speexIndex = 0;
  int m_outputIndex = 0;
  int m_frameSize = 0;
  ZenDropCounter m_drops{"Speex packet"};
};
