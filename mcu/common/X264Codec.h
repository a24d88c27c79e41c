#pragma once

#include "H264Codec.h"
#include "VisioFormat.h"

#include <cstdint>

// x264.h needs the fixed-width integer types declared before it.
#include <x264.h>

// Raw 4:2:0 frames (formats 1 to 4) encoded to H.264 in Annex B form with x264; an input of format 20 passes
// through as an H264Codec. Decoding is the H264Codec pass-through.
class X264Codec : public H264Codec {
 public:
  X264Codec() = default;
  ~X264Codec() override;

  bool compressBegin() override;
  bool compressEnd() override;
  bool compress() override;
  // Packed 4:2:2 (5 to 8), 16-bit RGB (10, 11), RGBA, ABGR, ARGB (14, 16, 17), MPEG-4 Part 2 (18) and
  // unknown codes: x264 takes 4:2:0, NV16, 24-bit RGB and BGRA, and the H.264 streams as they are.
  bool needsConversion(uint32_t format) const override;

  // The x264 parameters of the configured frame size, rates, aspect and input format, profile applied: those that
  // compressBegin opens the encoder with. False, logged, when x264 refuses them or the format is not one it takes.
  bool buildParameters(x264_param_t& parameters) const;
  // The encoder's parameters as x264 settled them at begin.
  const x264_param_t& encoderParameters() const { return m_parameters; }

 private:
  bool isPassThrough() const { return m_inputFormat == visio_format::kAVC1; }
  void closeEncoder();

  x264_t* m_encoder = nullptr;
  x264_param_t m_parameters{};
  x264_picture_t m_picture{};
  bool m_pictureAllocated = false;
  int64_t m_pts = 0;
};
