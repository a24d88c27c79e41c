#pragma once

#include "AudioCodec.h"
#include "SpeexDecoder.h"
#include "SpeexEncoder.h"

#include <memory>
#include <mutex>

// The Speex audio codec: PCM (format 1) to Speex packets (format 2) and back, or a pass-through of Speex packets.
class SpeexCodec : public AudioCodec {
 public:
  SpeexCodec() = default;
  ~SpeexCodec() override;

  bool compressBegin() override;
  bool compress() override;
  bool decompressBegin() override;
  bool decompress() override;
  Guid getSubtype() const override;

 protected:
  void release() override;

 private:
  // Guards the companions, which a release may delete while a media thread uses them.
  std::mutex m_mutex;
  std::unique_ptr<SpeexEncoder> m_encoder;
  std::unique_ptr<SpeexDecoder> m_decoder;
};
