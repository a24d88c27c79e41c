#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// JPEG files written by hand, for the tests and seeds of the image decoders.
namespace testing_support {

// One quantisation table of ones, number 0.
inline void appendQuantisationOfOnes(std::vector<uint8_t>& jpeg) {
  const std::vector<uint8_t> quantisation = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  jpeg.insert(jpeg.end(), quantisation.begin(), quantisation.end());
  jpeg.insert(jpeg.end(), 64, 1);
}

// A Huffman table (class and number as the segment has them: 0x00 DC 0, 0x10 AC 0) of one code of one bit, "0",
// for the symbol 0: a DC difference of category 0, or the end of a block.
inline void appendTableOfOneCode(std::vector<uint8_t>& jpeg, uint8_t tableClassAndNumber) {
  std::vector<uint8_t> huffman = {0xFF, 0xC4, 0x00, 0x14, tableClassAndNumber, 1};
  huffman.insert(huffman.end(), 15, 0);
  huffman.push_back(0);
  jpeg.insert(jpeg.end(), huffman.begin(), huffman.end());
}

// A greyscale progressive JPEG whose DC comes in the given number of identical scans: each scan is a valid first
// pass over the whole image, so only their count tells it from an ordinary file. Every block is flat black.
inline std::vector<uint8_t> progressiveJpegOfScans(int scans, uint16_t width = 8, uint16_t height = 8) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  appendQuantisationOfOnes(jpeg);
  // Progressive frame: 8 bits, the size, one component sampled 1 x 1 with table 0.
  const auto byte = [](unsigned value) { return static_cast<uint8_t>(value & 0xFF); };
  const std::vector<uint8_t> frame = {
      0xFF, 0xC2, 0x00, 0x0B, 8, byte(height >> 8), byte(height), byte(width >> 8), byte(width), 1, 1, 0x11, 0};
  jpeg.insert(jpeg.end(), frame.begin(), frame.end());
  appendTableOfOneCode(jpeg, 0x00);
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
  appendTableOfOneCode(jpeg, 0x10);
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

// A 16 x 16 progressive JPEG in 4:2:0 whose three components have the given ids (the first sampled 2 x 2, the
// others 1 x 1): its DC in one scan of all three, then the given number of scans of AC coefficient 1 of the first
// id. Every block is flat black.
inline std::vector<uint8_t> progressiveJpegOfLumaScans(std::array<uint8_t, 3> ids, int lumaScans) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  appendQuantisationOfOnes(jpeg);
  // Progressive frame: 8 bits, the size, three components of their id, sampling factors and table 0.
  jpeg.insert(jpeg.end(), {0xFF, 0xC2, 0x00, 0x11, 8, 0, 16, 0, 16, 3});
  for (size_t component = 0; component < 3; ++component) {
    jpeg.insert(jpeg.end(), {ids[component], static_cast<uint8_t>(component == 0 ? 0x22 : 0x11), 0});
  }
  appendTableOfOneCode(jpeg, 0x00);
  appendTableOfOneCode(jpeg, 0x10);
  // The DC of all three with tables 0: one unit of 4 + 1 + 1 blocks, six "0" codes padded with ones.
  jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x0C, 3});
  for (const uint8_t id : ids) jpeg.insert(jpeg.end(), {id, 0x00});
  jpeg.insert(jpeg.end(), {0, 0, 0x00, 0x03});
  // Four blocks, each ended at once.
  const std::vector<uint8_t> lumaScan = {0xFF, 0xDA, 0x00, 0x08, 1, ids[0], 0x00, 1, 1, 0x00, 0x0F};
  for (int i = 0; i < lumaScans; ++i) jpeg.insert(jpeg.end(), lumaScan.begin(), lumaScan.end());
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

// A baseline JPEG of four components, as a file of inks has them, 8 pixels high: one flat 8 x 8 block per given
// sample set, left to right. An Adobe marker with the given transform (0 for CMYK, 2 for YCCK) comes first when
// one is given.
inline std::vector<uint8_t> jpegOfFourComponents(const std::vector<std::array<uint8_t, 4>>& blocks,
                                                 std::optional<uint8_t> adobeTransform = std::nullopt) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  if (adobeTransform) {
    // The name, version 100, two flag words of zero, the transform.
    jpeg.insert(jpeg.end(), {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, *adobeTransform});
  }
  appendQuantisationOfOnes(jpeg);
  const auto byte = [](size_t value) { return static_cast<uint8_t>(value & 0xFF); };
  const size_t width = 8 * blocks.size();
  // Baseline frame: 8 bits, the size, components 1 to 4 sampled 1 x 1 with table 0.
  jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x14, 8, 0, 8, byte(width >> 8), byte(width), 4});
  for (uint8_t id = 1; id <= 4; ++id) jpeg.insert(jpeg.end(), {id, 0x11, 0});
  // DC table 0: categories 0 to 11, each a code of four bits equal to the category.
  std::vector<uint8_t> dcTable = {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 0, 0, 12};
  dcTable.insert(dcTable.end(), 12, 0);
  for (uint8_t category = 0; category < 12; ++category) dcTable.push_back(category);
  jpeg.insert(jpeg.end(), dcTable.begin(), dcTable.end());
  appendTableOfOneCode(jpeg, 0x10);
  // One scan of the four components, with tables 0, coefficients 0 to 63.
  jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x0E, 4, 1, 0x00, 2, 0x00, 3, 0x00, 4, 0x00, 0, 63, 0x00});
  // Each block: its DC difference from the component's last (8 times the sample's distance from 128, with
  // quantisation of ones), then the end of the block.
  std::vector<bool> bits;
  const auto put = [&bits](unsigned value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) bits.push_back(((value >> bit) & 1) != 0);
  };
  std::array<int, 4> lastDc{};
  for (const auto& samples : blocks) {
    for (size_t component = 0; component < 4; ++component) {
      const int dc = 8 * (samples[component] - 128);
      const int difference = dc - lastDc[component];
      lastDc[component] = dc;
      int category = 0;
      while ((difference < 0 ? -difference : difference) >> category) ++category;
      put(static_cast<unsigned>(category), 4);
      put(static_cast<unsigned>(difference < 0 ? difference + (1 << category) - 1 : difference), category);
      put(0, 1);
    }
  }
  while (bits.size() % 8 != 0) bits.push_back(true);
  for (size_t at = 0; at < bits.size(); at += 8) {
    uint8_t value = 0;
    for (size_t bit = 0; bit < 8; ++bit) value = static_cast<uint8_t>(value << 1 | (bits[at + bit] ? 1 : 0));
    jpeg.push_back(value);
    if (value == 0xFF) jpeg.push_back(0x00);  // a coded 0xFF is followed by a stuffed zero
  }
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

}  // namespace testing_support
