#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// JPEG files written by hand, for the tests and seeds of the image decoders.
namespace testing_support {

// A greyscale progressive JPEG whose DC comes in the given number of identical scans: each scan is a valid first
// pass over the whole image, so only their count tells it from an ordinary file. Every block is flat black.
inline std::vector<uint8_t> progressiveJpegOfScans(int scans, uint16_t width = 8, uint16_t height = 8) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  // One quantisation table of ones.
  const std::vector<uint8_t> quantisation = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  jpeg.insert(jpeg.end(), quantisation.begin(), quantisation.end());
  jpeg.insert(jpeg.end(), 64, 1);
  // Progressive frame: 8 bits, the size, one component sampled 1 x 1 with table 0.
  const auto byte = [](unsigned value) { return static_cast<uint8_t>(value & 0xFF); };
  const std::vector<uint8_t> frame = {
      0xFF, 0xC2, 0x00, 0x0B, 8, byte(height >> 8), byte(height), byte(width >> 8), byte(width), 1, 1, 0x11, 0};
  jpeg.insert(jpeg.end(), frame.begin(), frame.end());
  // DC table 0: one code of one bit, "0", for a difference of category 0.
  std::vector<uint8_t> huffman = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1};
  huffman.insert(huffman.end(), 15, 0);
  huffman.push_back(0);
  jpeg.insert(jpeg.end(), huffman.begin(), huffman.end());
  // A DC first scan at full precision: one "0" per block, the last byte padded with ones.
  const size_t blocks = size_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
  std::vector<uint8_t> scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0x00};
  scan.insert(scan.end(), blocks / 8, 0x00);
  if (blocks % 8 != 0) scan.push_back(static_cast<uint8_t>((1u << (8 - blocks % 8)) - 1));
  for (int i = 0; i < scans; ++i) jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

// A greyscale 8 x 8 progressive JPEG of one flat block: its DC, then its AC coefficients 1 to 63 first sent to
// 13 bits short of full precision, then refined one bit at a time by the given number of scans (at most 13).
inline std::vector<uint8_t> progressiveJpegOfRefinements(int refinements) {
  std::vector<uint8_t> jpeg = progressiveJpegOfScans(1);
  jpeg.resize(jpeg.size() - 2);  // the end of image
  // AC table 0: one code of one bit, "0", for the end of the block.
  std::vector<uint8_t> huffman = {0xFF, 0xC4, 0x00, 0x14, 0x10, 1};
  huffman.insert(huffman.end(), 15, 0);
  huffman.push_back(0x00);
  jpeg.insert(jpeg.end(), huffman.begin(), huffman.end());
  // Each scan: coefficients 1 to 63, the approximation bits (high, low), one end of block padded with ones.
  const auto acScan = [&jpeg](uint8_t approximation) {
    const std::vector<uint8_t> scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 63, approximation, 0x7F};
    jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  };
  acScan(13);
  for (int bit = 12; bit > 12 - refinements; --bit) acScan(static_cast<uint8_t>((bit + 1) << 4 | bit));
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

}  // namespace testing_support
