#pragma once

#include "RgbImage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// '420v': bi-planar 4:2:0, video range (luma 16 to 235): a luma plane, then a plane of interleaved Cb, Cr pairs
// at half the width and height.
inline constexpr uint32_t kPixelFormat420v = 875704438;

// A captured frame in '420v'. Each plane's rows are bytesPerRow long; the bytes after a row's pixels are padding.
class PixelBuffer {
 public:
  // The byte every padding byte holds, so that a reader of padding is seen.
  static constexpr uint8_t kPaddingMarker = 0xA5;

  // A frame of the synthetic camera: a moving pattern of its own per camera, with the frame counter drawn as
  // 16 blocks of 16 x 16 luma pixels along the top, most significant bit first (235 for a one, 16 for a zero), and
  // its complement drawn the same way along the bottom, far from the counter, so that a reader can check what it
  // read: a picture mixed from several frames, or a block misread, seldom agrees with it.
  static std::shared_ptr<const PixelBuffer> synthetic(int width, int height, size_t bytesPerRow, bool front,
                                                      uint16_t counter);

  uint32_t pixelFormatType() const { return kPixelFormat420v; }
  int width() const { return frameWidth; }
  int height() const { return frameHeight; }
  size_t planeCount() const { return 2; }
  int widthOfPlane(size_t plane) const { return plane == 0 ? frameWidth : frameWidth / 2; }
  int heightOfPlane(size_t plane) const { return plane == 0 ? frameHeight : frameHeight / 2; }
  size_t bytesPerRowOfPlane(size_t) const { return bytesPerRow; }

  // The planes may be read only between a successful lock and its unlock.
  bool lockBaseAddress() const;
  void unlockBaseAddress() const;
  // Null unless the buffer is locked. The synthetic camera's frames are never written once made.
  const uint8_t* baseAddressOfPlane(size_t plane) const;

  // The frame as 8-bit RGB (video-range BT.601).
  RgbImage toRgb() const;

  // The side of a counter block in the synthetic camera's frames.
  static constexpr int kCounterBlockSide = 16;

  // The counter drawn into a luma plane by synthetic(), read back; from the first row of the bottom blocks, the
  // complement.
  static uint16_t readCounter(const uint8_t* luma, size_t bytesPerRow);
  // The same from a scaled copy of the frame: blocks of blockSide pixels of bytesPerPixel bytes, the first byte of
  // a pixel read (the luma of a planar picture, the red of a grey RGB one).
  static uint16_t readCounter(const uint8_t* pixels, size_t bytesPerRow, int blockSide, size_t bytesPerPixel);

 private:
  PixelBuffer(int width, int height, size_t bytesPerRow);

  int frameWidth;
  int frameHeight;
  size_t bytesPerRow;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
  mutable std::atomic<int> locks{0};
};

}  // namespace platform
