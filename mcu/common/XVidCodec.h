#pragma once

#include "VideoCodec.h"
#include "ZenDropCounter.h"

#include <cstdint>

// MPEG-4 Part 2 (format 18) both ways with xvidcore: raw frames encoded, received packets decoded to a raw
// format; format 18 on the raw side passes through.
class XVidCodec : public VideoCodec {
 public:
  XVidCodec() = default;
  ~XVidCodec() override;

  bool compressBegin() override;
  bool compressEnd() override;
  bool compress() override;
  bool decompressBegin() override;
  bool decompressEnd() override;
  bool decompress() override;
  Guid getSubtype() const override;
  // Semi-planar frames (3, 4, 9) and unknown codes: xvidcore takes the planar, packed and RGB formats.
  bool needsConversion(uint32_t format) const override;

  // The most frames the encoder holds back to code them as B-frames: a frame waits that many more before it is
  // handed out.
  static constexpr int kMaxBFrames = 5;

  // The longest key-frame interval given to the encoder at begin, in frames.
  int maxKeyInterval() const { return m_maxKeyInterval; }

 private:
  // Whether an MPEG-4 packet starts with an intra VOP, looked for in its first bytes.
  static bool startsWithIntraVop(const uint8_t* packet, uint64_t length);
  void destroyEncoder();
  void destroyDecoder();

  void* m_encoder = nullptr;
  void* m_decoder = nullptr;
  int m_maxKeyInterval = 0;
  // The picture size of the last VOL header received: pictures are written only at the session's.
  enum class StreamSize { kUnknown, kSession, kForeign };
  StreamSize m_streamSize = StreamSize::kUnknown;
  bool m_unknownSizeLogged = false;
  // What a sender can cause with every frame it sends is logged by the drop counter's rule.
  ZenDropCounter m_receivedLines{"frame"};
  // Whether an I-, P- or S-VOP picture came out since the decoder began: the B-VOPs before it are not shown.
  bool m_referenceShown = false;
};
