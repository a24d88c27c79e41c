#pragma once

#include "VideoCodec.h"

#include <cstdint>
#include <vector>

// An H.264 stream that is already encoded (format 20 both ways): split into NAL units, its parameter sets kept,
// key frames marked and given the last parameter sets when they come without. It never decodes: the received
// stream passes through.
class H264Codec : public VideoCodec {
 public:
  enum NaluType : uint8_t { kIdrSlice = 5, kSequenceParameterSet = 7, kPictureParameterSet = 8 };

  struct NALU {
    uint8_t type;
    const uint8_t* data;  // the byte after the start code
    uint64_t length;      // up to the next start code or the end
  };

  H264Codec() = default;

  bool compressBegin() override;
  bool compressEnd() override;
  bool compress() override;
  bool decompressBegin() override;
  bool decompressEnd() override;
  bool decompress() override;
  Guid getSubtype() const override;
  // Never: the stream passes through as it is.
  bool needsConversion(uint32_t format) const override;

  // Splits an Annex B buffer at its 3- and 4-byte start codes; a buffer without any is one unit. False for a
  // buffer shorter than 4 bytes.
  static bool getNALUs(const uint8_t* buffer, uint64_t length, std::vector<NALU>& list);

 protected:
  void release() override;

  bool m_repeatHeaders = true;

 private:
  // Puts the kept parameter sets before the frame in the input buffer, when they fit.
  void prependParameterSets();

  std::vector<uint8_t> m_sequenceParameterSet;
  std::vector<uint8_t> m_pictureParameterSet;
};
