/*
 * Tells which synthetic source frame a decoded picture shows and how faithful it is to that frame.
 * The counter is read from pairs of blocks whose luma must contrast, and its value picks the
 * source frame to render again for the PSNR. Both layouts go through one luma reader that checks
 * no bounds, so the public readings test for a whole picture first.
 */
#include "DecodedFrame.h"

#include "SyntheticVideo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace consultation {

namespace {

constexpr uint32_t kCentreMargin = 4;
// The references must differ by at least this much for the blocks to be read at all.
constexpr double kMinContrast = 64;

}  // namespace

DecodedFrame::DecodedFrame(std::span<const uint8_t> bytes, Layout layout) : m_bytes(bytes), m_layout(layout) {}

bool DecodedFrame::isWhole() const {
  const size_t expected = m_layout == Layout::kYV12 ? SyntheticVideo::kFrameBytes : SyntheticVideo::kLumaBytes * 3;
  return m_bytes.size() == expected;
}

uint8_t DecodedFrame::luma(uint32_t x, uint32_t y) const {
  const size_t pixel = size_t{y} * SyntheticVideo::kWidth + x;
  if (m_layout == Layout::kYV12) return m_bytes[pixel];
  // The studio-range ITU-R BT.601 luma the decoders' own RGB conversion inverts.
  const uint32_t red = m_bytes[3 * pixel];
  const uint32_t green = m_bytes[3 * pixel + 1];
  const uint32_t blue = m_bytes[3 * pixel + 2];
  // White (255, 255, 255) gives (56100 + 128) >> 8 = 219, plus 16 = 235, and black gives 16, so
  // the cast loses nothing.
  return static_cast<uint8_t>(((66 * red + 129 * green + 25 * blue + 128) >> 8) + 16);
}

double DecodedFrame::blockCentreMean(uint32_t column, uint32_t row) const {
  const uint32_t side = SyntheticVideo::kBlockSide;
  uint32_t sum = 0;
  uint32_t count = 0;
  for (uint32_t y = row * side + kCentreMargin; y < (row + 1) * side - kCentreMargin; ++y) {
    for (uint32_t x = column * side + kCentreMargin; x < (column + 1) * side - kCentreMargin; ++x) {
      sum += luma(x, y);
      ++count;
    }
  }
  // The block side must exceed twice the margin, or count stays 0 and this divides by it.
  return static_cast<double>(sum) / count;
}

std::optional<uint16_t> DecodedFrame::counter() const {
  if (!isWhole()) return std::nullopt;
  const double white = (blockCentreMean(0, 0) + blockCentreMean(1, 1)) / 2;
  const double black = (blockCentreMean(1, 0) + blockCentreMean(0, 1)) / 2;
  const double contrast = white - black;
  // Swapped references give a negative contrast and stop here too. With white at 235 and black at
  // 16 the contrast is 219, so each bit needs a difference of at least 109.5.
  if (contrast < kMinContrast) return std::nullopt;
  uint16_t value = 0;
  for (uint32_t bit = 0; bit < SyntheticVideo::kCounterBits; ++bit) {
    const uint32_t column = SyntheticVideo::kReferenceBlocks + bit;
    const double difference = blockCentreMean(column, 0) - blockCentreMean(column, 1);
    // A block and its inverse must stand apart by half the references' contrast, either way.
    if (std::abs(difference) < contrast / 2) return std::nullopt;
    // The leftmost column is the highest bit: 1, 0, 1 reads as 5.
    value = static_cast<uint16_t>((value << 1) | (difference > 0 ? 1 : 0));
  }
  return value;
}

std::optional<double> DecodedFrame::lumaPsnr(std::span<const uint8_t> sourceFrame) const {
  return lumaPsnrFromRow(sourceFrame, 0);
}

std::optional<double> DecodedFrame::lumaPsnrFromRow(std::span<const uint8_t> sourceFrame, uint32_t firstRow) const {
  if (!isWhole() || sourceFrame.size() != SyntheticVideo::kFrameBytes) return std::nullopt;
  double squaredErrors = 0;
  for (uint32_t y = firstRow; y < SyntheticVideo::kHeight; ++y) {
    for (uint32_t x = 0; x < SyntheticVideo::kWidth; ++x) {
      const int error = int{luma(x, y)} - sourceFrame[size_t{y} * SyntheticVideo::kWidth + x];
      squaredErrors += error * error;
    }
  }
  // Equal rows would divide by zero below; otherwise a mean squared error of 65.025 gives 10 *
  // log10(1000) = 30 dB.
  if (squaredErrors == 0) return std::numeric_limits<double>::infinity();
  const double meanSquaredError = squaredErrors / (size_t{SyntheticVideo::kHeight - firstRow} * SyntheticVideo::kWidth);
  return 10 * std::log10(255.0 * 255.0 / meanSquaredError);
}

std::optional<double> DecodedFrame::lumaPsnrAgainstSource() const {
  const std::optional<uint16_t> shown = counter();
  if (!shown) return std::nullopt;
  return lumaPsnr(SyntheticVideo::frame(*shown));
}

std::optional<DecodedFrame::SceneMatch> DecodedFrame::closestScene(uint16_t reach) const {
  const std::optional<uint16_t> shown = counter();
  if (!shown) return std::nullopt;
  constexpr uint32_t kSceneRow = SyntheticVideo::kCounterRows * SyntheticVideo::kBlockSide;
  const uint32_t first = *shown > reach ? *shown - reach : 0;
  // Wider than the counter, so the loop can step past 65535 and end; a counter of 2 with a reach
  // of 5 searches 0 to 7.
  const uint32_t last = std::min<uint32_t>(uint32_t{*shown} + reach, std::numeric_limits<uint16_t>::max());
  std::optional<SceneMatch> closest;
  for (uint32_t candidate = first; candidate <= last; ++candidate) {
    // The counter was read, so this picture is whole, and the dereference holds as long as the
    // rendered frame has kFrameBytes.
    const double psnr = *lumaPsnrFromRow(SyntheticVideo::frame(candidate), kSceneRow);
    // The strict comparison keeps the lowest counter on a tie.
    if (!closest || psnr > closest->psnr) closest = SceneMatch{static_cast<uint16_t>(candidate), psnr};
  }
  return closest;
}

}  // namespace consultation
