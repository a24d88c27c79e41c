#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

// Byte helpers and synthetic frames for the video codec tests: smooth patterns that move a little from frame to frame.
namespace video_test_frames {

// The frame size of the media tests: small, so that frames encode fast.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;

using Bytes = std::vector<uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Planar Y V U 4:2:0: a luma gradient moving right, flat chroma.
inline Bytes yv12Frame(uint32_t width, uint32_t height, uint32_t index) {
  Bytes frame(width * height * 3 / 2, 128);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) frame[y * width + x] = static_cast<uint8_t>((x + y + 2 * index) & 0xFF);
  }
  return frame;
}

// R G B bytes of slow waves.
inline Bytes rgbFrame(uint32_t width, uint32_t height, uint32_t index) {
  Bytes frame(width * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* pixel = &frame[(y * width + x) * 3];
      pixel[0] = static_cast<uint8_t>(128 + 90 * std::sin((x + 2.0 * index) / 23.0));
      pixel[1] = static_cast<uint8_t>(128 + 90 * std::sin((y + 1.0 * index) / 17.0));
      pixel[2] = static_cast<uint8_t>(128 + 60 * std::sin((x + y) / 31.0));
    }
  }
  return frame;
}

inline double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double difference = static_cast<double>(a[i]) - b[i];
    sum += difference * difference;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

}  // namespace video_test_frames
