/*
 * Turns one Annex B frame at a time into a tightly packed YV12 picture through OpenH264. One
 * decoder instance lives as long as the object and keeps the stream's state between calls, so
 * frames must go to it in stream order.
 */
#include "H264TestDecoder.h"

#include "SyntheticVideo.h"

#include <wels/codec_api.h>

#include <cstring>
#include <stdexcept>

using consultation::SyntheticVideo;

H264TestDecoder::H264TestDecoder() {
  if (WelsCreateDecoder(&m_decoder) != 0 || m_decoder == nullptr) throw std::runtime_error("no H.264 decoder");
  SDecodingParam parameters{};
  parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // With concealment off, a damaged frame is not patched up into a plausible picture.
  parameters.eEcActiveIdc = ERROR_CON_DISABLE;
  if (m_decoder->Initialize(&parameters) != 0) {
    // A constructor that throws gets no destructor call, so the decoder is released here.
    WelsDestroyDecoder(m_decoder);
    throw std::runtime_error("H.264 decoder not initialised");
  }
}

H264TestDecoder::~H264TestDecoder() {
  m_decoder->Uninitialize();
  WelsDestroyDecoder(m_decoder);
}

std::vector<uint8_t> H264TestDecoder::decode(std::span<const uint8_t> frame) {
  unsigned char* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE state =
      m_decoder->DecodeFrameNoDelay(frame.data(), static_cast<int>(frame.size()), planes, &info);
  const SSysMEMBuffer& picture = info.UsrData.sSystemBuffer;
  if (state != dsErrorFree || info.iBufferStatus != 1 || picture.iWidth != static_cast<int>(SyntheticVideo::kWidth) ||
      picture.iHeight != static_cast<int>(SyntheticVideo::kHeight)) {
    return {};
  }
  // The decoder gives I420 planes with strides of their own: YV12 has V before U.
  std::vector<uint8_t> yv12(SyntheticVideo::kFrameBytes);
  uint8_t* out = yv12.data();
  // The shared out pointer moves on by width per row, which drops the stride's padding and lays
  // the planes end to end.
  const auto copyPlane = [&out](const unsigned char* plane, int stride, uint32_t width, uint32_t height) {
    for (uint32_t row = 0; row < height; ++row) {
      std::memcpy(out, plane + static_cast<size_t>(row) * stride, width);
      out += width;
    }
  };
  copyPlane(planes[0], picture.iStride[0], SyntheticVideo::kWidth, SyntheticVideo::kHeight);
  // Both chroma planes share iStride[1].
  copyPlane(planes[2], picture.iStride[1], SyntheticVideo::kWidth / 2, SyntheticVideo::kHeight / 2);
  copyPlane(planes[1], picture.iStride[1], SyntheticVideo::kWidth / 2, SyntheticVideo::kHeight / 2);
  return yv12;
}
