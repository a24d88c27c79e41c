#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace consultation {

// A picture of the harness's size as a decoder gave it, in YV12 or in 24-bit R G B bytes (the client's format 12),
// read for the counter SyntheticVideo drew into it and compared with its source frame.
class DecodedFrame {
 public:
  enum class Layout { kYV12, kRGB24 };
  // A source frame and how close the picture's scene, the rows under the counter, is to that frame's.
  struct SceneMatch {
    uint16_t counter = 0;
    double psnr = 0;
  };

  // The bytes stay the caller's and must outlive this object.
  DecodedFrame(std::span<const uint8_t> bytes, Layout layout);

  // Whether the bytes hold a whole picture of 320 x 240 in the layout; a frame that does not reads as nothing.
  bool isWhole() const;
  // The counter, or none when the blocks are missing, too faint or contradict their inverse.
  std::optional<uint16_t> counter() const;
  // Luma PSNR in dB against a YV12 source frame (infinite when equal); none when either is not whole.
  std::optional<double> lumaPsnr(std::span<const uint8_t> sourceFrame) const;
  // Luma PSNR against the source frame of the counter read from this one.
  std::optional<double> lumaPsnrAgainstSource() const;
  // Of the source frames up to `reach` counters either side of the one read, the one whose scene this picture's is
  // closest to: a picture under the PSNR floor tells by it whether its scene was another frame's or its own, spoilt.
  std::optional<SceneMatch> closestScene(uint16_t reach) const;

 private:
  uint8_t luma(uint32_t x, uint32_t y) const;
  // Luma PSNR of the rows from firstRow down.
  std::optional<double> lumaPsnrFromRow(std::span<const uint8_t> sourceFrame, uint32_t firstRow) const;
  // Mean luma of the centre of a counter block, away from the edges that codecs smear.
  double blockCentreMean(uint32_t column, uint32_t row) const;

  std::span<const uint8_t> m_bytes;
  Layout m_layout;
};

}  // namespace consultation
