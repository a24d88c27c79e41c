#pragma once

#include <cstdint>
#include <vector>

// JPEG files written by hand, for the tests and seeds of the image decoders.
namespace testing_support {

// A greyscale 8 x 8 progressive JPEG whose one block of DC comes in the given number of identical scans: each
// scan is a valid first pass over the whole image, so only their count tells it from an ordinary file.
inline std::vector<uint8_t> progressiveJpegOfScans(int scans) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  // One quantisation table of ones.
  const std::vector<uint8_t> quantisation = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  jpeg.insert(jpeg.end(), quantisation.begin(), quantisation.end());
  jpeg.insert(jpeg.end(), 64, 1);
  // Progressive frame: 8 bits, 8 x 8 pixels, one component sampled 1 x 1 with table 0.
  const std::vector<uint8_t> frame = {0xFF, 0xC2, 0x00, 0x0B, 8, 0x00, 0x08, 0x00, 0x08, 1, 1, 0x11, 0};
  jpeg.insert(jpeg.end(), frame.begin(), frame.end());
  // DC table 0: one code of one bit, "0", for a difference of category 0.
  std::vector<uint8_t> huffman = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1};
  huffman.insert(huffman.end(), 15, 0);
  huffman.push_back(0);
  jpeg.insert(jpeg.end(), huffman.begin(), huffman.end());
  // A DC first scan at full precision; its one code padded with ones.
  const std::vector<uint8_t> scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0x00, 0x7F};
  for (int i = 0; i < scans; ++i) jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

}  // namespace testing_support
