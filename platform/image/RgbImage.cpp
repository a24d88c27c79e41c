/*
 * Holds the checks and the pixel work behind RGB images. Both ways of making an image from outside
 * bytes go through the same size check, then bring the buffer to full rows, so later code can
 * index rows without further checks. Flipping and scaling leave their source alone and wrap a
 * fresh buffer in a new image. The pixel limit is one value shared by the whole process.
 */
#include "RgbImage.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform {
namespace {

// Atomic because the limit may be changed while another thread checks a size; a new value affects
// later checks only.
std::atomic<size_t> pixelCap{40'000'000};

}  // namespace

void RgbImage::setMaximumPixels(size_t pixels) { pixelCap = pixels; }

size_t RgbImage::maximumPixels() { return pixelCap; }

bool RgbImage::acceptable(int width, int height, size_t rowSize, size_t available) {
  if (width <= 0 || height <= 0) return false;
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (pixelCount > maximumPixels()) return false;
  const size_t usedRow = static_cast<size_t>(width) * 3;
  // Both comparisons are needed below: usedRow <= rowSize <= available keeps available - usedRow
  // from wrapping.
  if (rowSize < usedRow || rowSize > available) return false;
  // The last row need not carry its padding: available >= rowSize * (height - 1) + usedRow, without overflow.
  const size_t fullRows = static_cast<size_t>(height) - 1;
  // For width 2, height 3 and rowSize 8, 22 bytes pass, as (22 - 6) / 2 is 8; 21 bytes give 7 and
  // are refused.
  return fullRows == 0 || rowSize <= (available - usedRow) / fullRows;
}

std::optional<RgbImage> RgbImage::copy(std::span<const uint8_t> bytes, int width, int height, size_t rowSize) {
  if (!acceptable(width, height, rowSize, bytes.size())) return std::nullopt;
  std::vector<uint8_t> buffer(rowSize * static_cast<size_t>(height));
  // The source may lack the last row's padding, which then stays zero, or run past the image,
  // where the surplus is ignored.
  std::memcpy(buffer.data(), bytes.data(), std::min(buffer.size(), bytes.size()));
  return RgbImage(std::make_shared<const std::vector<uint8_t>>(std::move(buffer)), width, height, rowSize);
}

std::optional<RgbImage> RgbImage::adopt(std::vector<uint8_t> buffer, int width, int height, size_t rowSize) {
  if (!acceptable(width, height, rowSize, buffer.size())) return std::nullopt;
  // Only ever grows the buffer, to add the last row's missing padding; surplus bytes stay.
  buffer.resize(std::max(buffer.size(), rowSize * static_cast<size_t>(height)));
  return RgbImage(std::make_shared<const std::vector<uint8_t>>(std::move(buffer)), width, height, rowSize);
}

RgbImage RgbImage::flippedVertically() const {
  std::vector<uint8_t> flipped(bytesPerRow * static_cast<size_t>(imageHeight));
  for (int y = 0; y < imageHeight; ++y) {
    // Row 0 lands in the last row. Padding is not copied and stays zero.
    std::memcpy(flipped.data() + static_cast<size_t>(imageHeight - 1 - y) * bytesPerRow, row(y),
                static_cast<size_t>(imageWidth) * 3);
  }
  return RgbImage(std::make_shared<const std::vector<uint8_t>>(std::move(flipped)), imageWidth, imageHeight,
                  bytesPerRow);
}

RgbImage RgbImage::thumbnail(int longestSide) const {
  const int longer = std::max(imageWidth, imageHeight);
  if (longestSide <= 0 || longer <= longestSide) return *this;
  // The product is taken in 64 bits. 4000 by 3000 with a bound of 100 gives 100 by 75; 1000 by 2
  // would give height 0, so 1 is used.
  const int width = std::max(1, static_cast<int>(static_cast<int64_t>(imageWidth) * longestSide / longer));
  const int height = std::max(1, static_cast<int>(static_cast<int64_t>(imageHeight) * longestSide / longer));
  const size_t targetRow = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> scaled(targetRow * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Each target row covers a band of source rows, and each band starts where the previous one
    // ends. With 5 source rows and 2 target rows, the bands are rows 0 to 1 and 2 to 4.
    const int top = static_cast<int>(static_cast<int64_t>(y) * imageHeight / height);
    const int bottom = std::max(top + 1, static_cast<int>(static_cast<int64_t>(y + 1) * imageHeight / height));
    for (int x = 0; x < width; ++x) {
      const int left = static_cast<int>(static_cast<int64_t>(x) * imageWidth / width);
      const int right = std::max(left + 1, static_cast<int>(static_cast<int64_t>(x + 1) * imageWidth / width));
      uint64_t sums[3] = {0, 0, 0};
      for (int sourceY = top; sourceY < bottom; ++sourceY) {
        const uint8_t* source = row(sourceY) + static_cast<size_t>(left) * 3;
        for (int sourceX = left; sourceX < right; ++sourceX, source += 3) {
          sums[0] += source[0];
          sums[1] += source[1];
          sums[2] += source[2];
        }
      }
      const uint64_t count = static_cast<uint64_t>(bottom - top) * static_cast<uint64_t>(right - left);
      uint8_t* target = scaled.data() + static_cast<size_t>(y) * targetRow + static_cast<size_t>(x) * 3;
      // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
      for (int channel = 0; channel < 3; ++channel)
        target[channel] = static_cast<uint8_t>((sums[channel] + count / 2) / count);
    }
  }
  return RgbImage(std::make_shared<const std::vector<uint8_t>>(std::move(scaled)), width, height, targetRow);
}

}  // namespace platform
