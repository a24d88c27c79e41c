/*
 * Draws synthetic video frames as a full-size luma plane and a half-height plane of interleaved Cb
 * and Cr, and converts them to RGB. synthetic() paints a moving pattern, then writes the frame
 * counter over it as bright and dark blocks, which readCounter() decodes from the picture. Access
 * to the planes from outside goes through a lock count, while toRgb() reads them directly and so
 * is unaffected by a forced lock failure.
 */
#include "PixelBuffer.h"

#include "CameraControl.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

constexpr int kCounterBits = 16;
constexpr int kBlockSize = PixelBuffer::kCounterBlockSide;
constexpr uint8_t kLumaOne = 235;
constexpr uint8_t kLumaZero = 16;

uint8_t clampToByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The luma of each phase of the stripes and bands, twice over, so that any 256 phases in a row are one span of it.
const std::array<uint8_t, 512> kLumaRamp = [] {
  std::array<uint8_t, 512> ramp{};
  for (size_t phase = 0; phase < ramp.size(); ++phase) {
    // Maps phases 0 to 255 onto 16 to 235: phase 128 gives 16 + 128 * 219 / 255 = 125. Phase 256
    // starts again at 16.
    ramp[phase] = static_cast<uint8_t>(kLumaZero + (phase & 0xFF) * (kLumaOne - kLumaZero) / 255);
  }
  return ramp;
}();

}  // namespace

// Both planes start out full of the padding marker. Drawing covers the picture alone, so bytes
// past the end of each row keep the marker.
PixelBuffer::PixelBuffer(int width, int height, size_t bytesPerRow)
    : frameWidth(width),
      frameHeight(height),
      bytesPerRow(bytesPerRow),
      luma(bytesPerRow * static_cast<size_t>(height), kPaddingMarker),
      chroma(bytesPerRow * static_cast<size_t>(height / 2), kPaddingMarker) {}

std::shared_ptr<const PixelBuffer> PixelBuffer::synthetic(int width, int height, size_t bytesPerRow, bool front,
                                                          uint16_t counter) {
  // A row size below the width is raised to it: for 1280 pixels, 0 becomes 1280, while 1400 leaves
  // 120 bytes of padding per row.
  std::shared_ptr<PixelBuffer> made(new PixelBuffer(width, height, std::max(bytesPerRow, static_cast<size_t>(width))));
  PixelBuffer& buffer = *made;
  size_t stride = buffer.bytesPerRow;
  // Diagonal stripes moving right for the front camera (the phase x + y - 4 * counter), vertical bands 64 pixels wide
  // moving down for the back one (y + 3 * counter + 32 per band). A row is drawn a span at a time: a camera makes
  // frames many times a second.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = buffer.luma.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width;) {
      // The front phase can be negative, and the mask below still brings it into range: at x = y =
      // 0 with counter 1, -4 & 0xFF is 252.
      const int phase = front ? (x + y - 4 * counter) : (y + 3 * counter + x / 64 * 32);
      // A front span starts at ramp index 255 at most, so 256 entries end within the 512. Back
      // spans start at multiples of 64, so each one stays inside a single band of constant luma.
      const int span = std::min(front ? 256 : 64, width - x);
      if (front) {
        std::copy_n(kLumaRamp.data() + (phase & 0xFF), span, row + x);
      } else {
        std::fill_n(row + x, span, kLumaRamp[static_cast<size_t>(phase & 0xFF)]);
      }
      x += span;
    }
  }
  const auto drawBlocks = [&](int top, uint16_t value) {
    // The highest bit is leftmost, so counter 5 ends in bright, dark, bright. Blocks that would
    // cross the right edge are left out.
    for (int bit = 0; bit < kCounterBits && (bit + 1) * kBlockSize <= width; ++bit) {
      const uint8_t level = (value >> (kCounterBits - 1 - bit)) & 1 ? kLumaOne : kLumaZero;
      for (int y = top; y < top + kBlockSize; ++y) {
        std::fill_n(buffer.luma.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(bit) * kBlockSize,
                    kBlockSize, level);
      }
    }
  };
  if (kBlockSize <= height) drawBlocks(0, counter);
  // The bottom row holds the inverted bits, 65530 for counter 5, so a reader can check one row
  // against the other. The cast drops the upper bits that ~ gains from promotion to int.
  if (2 * kBlockSize <= height) drawBlocks(height - kBlockSize, static_cast<uint16_t>(~counter));
  const uint8_t cb = front ? 96 : 160;
  const uint8_t cr = front ? 160 : 96;
  // Whole Cb and Cr pairs only: a width of 641 gives 640 bytes.
  const size_t chromaRow = static_cast<size_t>(width / 2) * 2;
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* row = buffer.chroma.data() + static_cast<size_t>(y) * stride;
    // The chroma is the same in every row, so the first is built and the rest are copied from it.
    if (y > 0) {
      std::copy_n(buffer.chroma.data(), chromaRow, row);
      continue;
    }
    for (size_t x = 0; x < chromaRow; x += 2) {
      row[x] = cb;
      row[x + 1] = cr;
    }
  }
  return made;
}

uint16_t PixelBuffer::readCounter(const uint8_t* luma, size_t bytesPerRow) {
  return readCounter(luma, bytesPerRow, kBlockSize, 1);
}

// The block side and pixel size are parameters, so scaled pictures or ones with several bytes per
// pixel can be read too. The picture must be at least 16 blocks wide and reach past the middle row
// of the blocks.
uint16_t PixelBuffer::readCounter(const uint8_t* pixels, size_t bytesPerRow, int blockSide, size_t bytesPerPixel) {
  const size_t side = static_cast<size_t>(blockSide);
  uint16_t counter = 0;
  for (size_t bit = 0; bit < kCounterBits; ++bit) {
    // The middle of the block, away from any edge.
    const uint8_t value = pixels[bytesPerRow * (side / 2) + (bit * side + side / 2) * bytesPerPixel];
    // The threshold is (235 + 16) / 2 = 125, halfway between the two levels, which leaves room for
    // scaling or conversion to shift the values.
    counter = static_cast<uint16_t>((counter << 1) | (value > (kLumaOne + kLumaZero) / 2 ? 1 : 0));
  }
  return counter;
}

bool PixelBuffer::lockBaseAddress() const {
  // Fails before counting, so a failed lock must not be paired with an unlock.
  if (CameraControl::pixelBufferLockFails()) return false;
  ++locks;
  return true;
}

void PixelBuffer::unlockBaseAddress() const {
  if (locks > 0) --locks;
}

const uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) const {
  // Addresses are handed out only while at least one lock is held; plane 0 is luma and plane 1
  // chroma.
  if (locks == 0 || plane > 1) return nullptr;
  return plane == 0 ? luma.data() : chroma.data();
}

RgbImage PixelBuffer::toRgb() const {
  size_t rowSize = static_cast<size_t>(frameWidth) * 3;
  std::vector<uint8_t> pixels(rowSize * static_cast<size_t>(frameHeight));
  for (int y = 0; y < frameHeight; ++y) {
    const uint8_t* lumaRow = luma.data() + static_cast<size_t>(y) * bytesPerRow;
    const uint8_t* chromaRow = chroma.data() + static_cast<size_t>(y / 2) * bytesPerRow;
    uint8_t* out = pixels.data() + static_cast<size_t>(y) * rowSize;
    for (int x = 0; x < frameWidth; ++x) {
      // Fixed-point conversion with 8 fraction bits, where adding 128 rounds. With neutral chroma,
      // luma 16 gives 0 and 235 gives (298 * 219 + 128) >> 8 = 255. Strong colours can leave the
      // byte range, hence the clamping.
      int c = 298 * (lumaRow[x] - 16);
      // x / 2 * 2 rounds down to an even offset, so pixels 6 and 7 share the pair at bytes 6 and
      // 7.
      int d = chromaRow[x / 2 * 2] - 128;
      int e = chromaRow[x / 2 * 2 + 1] - 128;
      *out++ = clampToByte((c + 409 * e + 128) >> 8);
      *out++ = clampToByte((c - 100 * d - 208 * e + 128) >> 8);
      *out++ = clampToByte((c + 516 * d + 128) >> 8);
    }
  }
  return *RgbImage::adopt(std::move(pixels), frameWidth, frameHeight, rowSize);
}

}  // namespace platform
