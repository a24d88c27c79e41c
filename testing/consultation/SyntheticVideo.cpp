/*
 * Computes every pixel of a test frame from its counter alone, keeping no state between frames.
 * The luma plane is filled first, then both chroma planes at half the size, with the same bar
 * position so that the bar's colour moves with its brightness. The counter blocks follow one rule,
 * isWhiteBlock, which a reader of decoded frames can ask as well.
 */
#include "SyntheticVideo.h"

namespace consultation {

namespace {

constexpr uint32_t kBarWidth = 24;
constexpr uint32_t kBarStep = 8;
// Colours here and in the gradient stay inside what 24-bit RGB can show, so a decoder's RGB output keeps the luma.
constexpr uint8_t kBarLuma = 160;
constexpr uint8_t kBarU = 110;
constexpr uint8_t kBarV = 150;
constexpr uint8_t kNeutralChroma = 128;
constexpr uint8_t kCounterBackground = 128;
constexpr uint32_t kCounterHeight = SyntheticVideo::kCounterRows * SyntheticVideo::kBlockSide;
constexpr uint32_t kCounterBlocks = SyntheticVideo::kReferenceBlocks + SyntheticVideo::kCounterBits;

bool isInBar(uint32_t x, uint32_t barLeft) {
  // Adding the width first keeps the unsigned difference from going below zero and lets the bar
  // wrap round the right edge: with barLeft 312, x = 8 gives 16 (inside) and x = 16 gives 24
  // (outside).
  return (x + SyntheticVideo::kWidth - barLeft) % SyntheticVideo::kWidth < kBarWidth;
}

uint8_t counterRowLuma(uint16_t counter, uint32_t x, uint32_t y) {
  const uint32_t column = x / SyntheticVideo::kBlockSide;
  if (column >= kCounterBlocks) return kCounterBackground;
  return SyntheticVideo::isWhiteBlock(counter, column, y / SyntheticVideo::kBlockSide) ? SyntheticVideo::kWhite
                                                                                       : SyntheticVideo::kBlack;
}

}  // namespace

bool SyntheticVideo::isWhiteBlock(uint16_t counter, uint32_t column, uint32_t row) {
  bool white = column == 0;
  // Column 2 shows bit 15 and column 17 bit 0. A higher column would wrap the shift count, so
  // counterRowLuma turns such columns away first.
  if (column >= kReferenceBlocks) white = ((counter >> (kCounterBits - 1 - (column - kReferenceBlocks))) & 1) != 0;
  return row == 0 ? white : !white;
}

void SyntheticVideo::draw(uint32_t counter, std::span<uint8_t, kFrameBytes> frame) {
  const uint16_t shownCounter = static_cast<uint16_t>(counter);
  // The bar is back at the left edge every 40 frames.
  const uint32_t barLeft = shownCounter * kBarStep % kWidth;
  uint8_t* luma = frame.data();
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t value;
      if (y < kCounterHeight) {
        value = counterRowLuma(shownCounter, x, y);
      } else if (isInBar(x, barLeft)) {
        value = kBarLuma;
      } else {
        // From 61 at the gradient's top left to 190 at its bottom right.
        value = static_cast<uint8_t>(56 + x * 96 / kWidth + y * 40 / kHeight);
      }
      luma[size_t{y} * kWidth + x] = value;
    }
  }
  // YV12: the V plane, then the U plane, each at half the size both ways.
  const uint32_t chromaWidth = kWidth / 2;
  const uint32_t chromaHeight = kHeight / 2;
  uint8_t* planeV = luma + kLumaBytes;
  uint8_t* planeU = planeV + size_t{chromaWidth} * chromaHeight;
  for (uint32_t y = 0; y < chromaHeight; ++y) {
    for (uint32_t x = 0; x < chromaWidth; ++x) {
      uint8_t u = kNeutralChroma;
      uint8_t v = kNeutralChroma;
      // Chroma row y covers luma rows 2y and 2y + 1, so the first 16 rows stay neutral under the
      // counter.
      if (2 * y >= kCounterHeight) {
        if (isInBar(2 * x, barLeft)) {
          u = kBarU;
          v = kBarV;
        } else {
          u = static_cast<uint8_t>(112 + x * 32 / chromaWidth);
          v = static_cast<uint8_t>(144 - y * 32 / chromaHeight);
        }
      }
      planeU[size_t{y} * chromaWidth + x] = u;
      planeV[size_t{y} * chromaWidth + x] = v;
    }
  }
}

std::vector<uint8_t> SyntheticVideo::frame(uint32_t counter) {
  std::vector<uint8_t> bytes(kFrameBytes);
  draw(counter, std::span<uint8_t, kFrameBytes>(bytes.data(), kFrameBytes));
  return bytes;
}

}  // namespace consultation
