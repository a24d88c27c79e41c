#pragma once

#include <cstdint>
#include <span>
#include <vector>

class ISVCDecoder;

// Decodes the Annex B frames of an H.264 encoder into YV12 frames of the harness's size, so that the tests can read
// what the client's encoder sent.
class H264TestDecoder {
 public:
  H264TestDecoder();
  ~H264TestDecoder();
  H264TestDecoder(const H264TestDecoder&) = delete;
  H264TestDecoder& operator=(const H264TestDecoder&) = delete;

  // The YV12 picture the frame completes; empty when it completes none or is not of the harness's size.
  std::vector<uint8_t> decode(std::span<const uint8_t> frame);

 private:
  ISVCDecoder* m_decoder = nullptr;
};
