#pragma once

#include <cstdint>

// The video and audio format codes that the client, its codecs and the application share.
namespace visio_format {

// Video format codes; 0 means no video in that direction. 1 to 17 are raw pixel formats, 18 to 20 compressed.
enum VideoFormat : uint32_t {
  kVideoNone = 0,
  kI420 = 1,  // planar 4:2:0, U plane before V
  kYV12 = 2,  // planar 4:2:0, V plane before U
  kNV21 = 3,  // Y plane, then V and U interleaved
  kNV12 = 4,  // Y plane, then U and V interleaved
  kYUY2 = 5,  // packed 4:2:2 Y U Y V
  kYVYU = 6,  // packed 4:2:2 Y V Y U
  kYUYV = 7,  // packed 4:2:2 with the bytes of YUY2
  kUYVY = 8,  // packed 4:2:2 U Y V Y
  kNV16 = 9,  // Y plane, then U and V interleaved, 4:2:2
  kRGB555 = 10,
  kRGB565 = 11,
  kRGB24 = 12,  // R G B bytes
  kBGR24 = 13,  // B G R bytes
  kRGBA = 14,
  kBGRA = 15,
  kABGR = 16,
  kARGB = 17,
  kXviD = 18,  // MPEG-4 Part 2 stream
  kH264 = 19,  // H.264 stream as received with FOURCC "H264"
  kAVC1 = 20,  // H.264 stream with start codes
};

// Audio format codes; 0 means no audio in that direction.
enum AudioFormat : uint32_t {
  kAudioNone = 0,
  kPcm = 1,  // signed 16-bit mono samples, or unsigned 8-bit at a precision of 8 bits
  kSpeex = 2,
};

// The wave format tags of media types and streams.
constexpr uint16_t kWaveTagPcm = 1;
constexpr uint16_t kWaveTagSpeex = 0x3E55;

// Bits per pixel of a video format: 0 for codes without a format, 24 for code 21.
uint32_t bitsPerPixel(uint32_t videoFormat);

// The FOURCC of a video format as media types carry it (first character in the low byte); 0 when it has none.
uint32_t fourcc(uint32_t videoFormat);

// The video format of a received stream's FOURCC: "XVID"/"xvid" 18, "H264"/"h264" 19, "AVC1"/"avc1"/"x264" 20;
// anything else 0.
uint32_t videoFormatFromFourcc(uint32_t fourcc);

// The audio format of a received stream's wave tag: Speex 2, PCM 1, anything else 0.
uint32_t audioFormatFromWaveTag(uint16_t tag);

// Bytes of one frame: width x height x bits per pixel / 8, in 64 bits so no session size can wrap it.
uint64_t frameSize(uint32_t videoFormat, uint32_t width, uint32_t height);

}  // namespace visio_format
