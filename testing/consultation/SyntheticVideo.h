#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace consultation {

// The harness's camera: YV12 frames of 320 x 240 in which a bar moves 8 pixels a frame over a gradient, with the
// frame's counter drawn in the top 32 rows as 16 x 16 luma blocks, so that a decoded frame tells which one it was.
//
// Counter rows: the first holds a white and a black reference block, then the counter's 16 bits, most significant
// first (white for 1); the second holds the same blocks inverted. A reader compares each block with its inverse,
// which codec loss blurs but does not flip.
class SyntheticVideo {
 public:
  static constexpr uint32_t kWidth = 320;
  static constexpr uint32_t kHeight = 240;
  static constexpr size_t kLumaBytes = size_t{kWidth} * kHeight;
  static constexpr size_t kFrameBytes = kLumaBytes * 3 / 2;
  static constexpr uint32_t kBlockSide = 16;
  static constexpr uint32_t kCounterBits = 16;
  static constexpr uint32_t kReferenceBlocks = 2;
  static constexpr uint32_t kCounterRows = 2;
  static constexpr uint8_t kWhite = 235;
  static constexpr uint8_t kBlack = 16;

  // Draws the frame of a counter (taken modulo 2^16, which the whole picture depends on) into a YV12 buffer of
  // kFrameBytes, without allocating.
  static void draw(uint32_t counter, std::span<uint8_t, kFrameBytes> frame);
  static std::vector<uint8_t> frame(uint32_t counter);

  // Whether the block at (column, row) of the counter rows is white in the frame of that counter.
  static bool isWhiteBlock(uint16_t counter, uint32_t column, uint32_t row);
};

}  // namespace consultation
