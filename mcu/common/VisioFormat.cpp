/*
 * Translates the shared format codes to and from the identifiers of media streams and gives their
 * frame sizes. Each lookup is a stateless switch whose default is 0. The frame size builds on the
 * bits per pixel, so a code without bits yields an empty frame.
 */
#include "VisioFormat.h"

namespace visio_format {

namespace {

// Takes a four-character literal, its closing zero being the fifth element. Each character goes
// through uint8_t so that a negative char cannot spread its sign into the higher bytes. "I420"
// gives 0x30323449. Being constexpr, it can form the case labels below.
constexpr uint32_t makeFourcc(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Code 21 names no format, yet its frames count 24 bits per pixel.
constexpr uint32_t kCodeWithoutFormat = 21;

}  // namespace

uint32_t bitsPerPixel(uint32_t videoFormat) {
  switch (videoFormat) {
    case kI420:
    case kYV12:
    case kNV21:
    case kNV12:
      return 12;
    case kYUY2:
    case kYVYU:
    case kYUYV:  // the bytes of YUY2
    case kUYVY:
    case kNV16:
    case kRGB555:
    case kRGB565:
      return 16;
    case kRGB24:
    case kBGR24:
    case kXviD:
    // Compressed streams have no fixed pixel size; VideoCodec sizes their buffers from this
    // figure.
    case kH264:
    case kAVC1:
    case kCodeWithoutFormat:
      return 24;
    case kRGBA:
    case kBGRA:
    case kABGR:
    case kARGB:
      return 32;
    default:
      return 0;
  }
}

uint32_t fourcc(uint32_t videoFormat) {
  switch (videoFormat) {
    case kI420:
      return makeFourcc("I420");
    case kYV12:
      return makeFourcc("YV12");
    case kYUY2:
      return makeFourcc("YUY2");
    case kYVYU:
      return makeFourcc("YVYU");
    case kYUYV:
      return makeFourcc("YUYV");
    case kXviD:
      return makeFourcc("XVID");
    case kH264:
      return makeFourcc("H264");
    case kAVC1:
      return makeFourcc("AVC1");
    default:
      return 0;
  }
}

uint32_t videoFormatFromFourcc(uint32_t code) {
  switch (code) {
    case makeFourcc("XVID"):
    case makeFourcc("xvid"):
      return kXviD;
    case makeFourcc("H264"):
    case makeFourcc("h264"):
      return kH264;
    case makeFourcc("AVC1"):
    case makeFourcc("avc1"):
    case makeFourcc("x264"):
      return kAVC1;
    default:
      return kVideoNone;
  }
}

uint32_t audioFormatFromWaveTag(uint16_t tag) {
  switch (tag) {
    case kWaveTagSpeex:
      return kSpeex;
    case kWaveTagPcm:
      return kPcm;
    default:
      return kAudioNone;
  }
}

uint64_t frameSize(uint32_t videoFormat, uint32_t width, uint32_t height) {
  // The division comes last because 12 bits are not whole bytes: 1280 x 720 x 12 / 8 is 1382400.
  return uint64_t{width} * height * bitsPerPixel(videoFormat) / 8;
}

}  // namespace visio_format
