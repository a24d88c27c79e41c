#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// An RGB image of 8-bit samples in rows of a given size (three bytes per pixel, maybe padded). The pixels are
// shared and never change: a copy of an image is cheap, and an image copied from bytes keeps its own.
class RgbImage {
 public:
  // The most pixels a decoder or a constructor accepts; a larger image is refused before anything is allocated.
  static void setMaximumPixels(size_t pixels);
  static size_t maximumPixels();

  // Copies the bytes; none when they are fewer than the size needs, or the size is empty, too large or
  // inconsistent (a row smaller than three bytes per pixel).
  static std::optional<RgbImage> copy(std::span<const uint8_t> bytes, int width, int height, size_t rowSize);
  // Takes the buffer over, under the same conditions.
  static std::optional<RgbImage> adopt(std::vector<uint8_t> buffer, int width, int height, size_t rowSize);

  int width() const { return imageWidth; }
  int height() const { return imageHeight; }
  size_t rowSize() const { return bytesPerRow; }
  const uint8_t* row(int y) const { return pixels->data() + static_cast<size_t>(y) * bytesPerRow; }

  // The image upside down.
  RgbImage flippedVertically() const;
  // The image scaled down, keeping its proportions, so that its longer side is at most the bound; each pixel
  // averages the pixels it covers. An image within the bound comes back as it is.
  RgbImage thumbnail(int longestSide) const;

 private:
  RgbImage(std::shared_ptr<const std::vector<uint8_t>> pixels, int width, int height, size_t rowSize)
      : pixels(std::move(pixels)), imageWidth(width), imageHeight(height), bytesPerRow(rowSize) {}
  static bool acceptable(int width, int height, size_t rowSize, size_t available);

  std::shared_ptr<const std::vector<uint8_t>> pixels;
  int imageWidth = 0;
  int imageHeight = 0;
  size_t bytesPerRow = 0;
};

}  // namespace platform
