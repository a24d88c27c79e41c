#pragma once

#include <cstdint>
#include <string>

// The media properties of the joined session, as the session server gives them.
struct VisioVideoProperties {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 0;
  uint32_t bitRateKbps = 0;
  uint32_t keyFrameInterval = 0;
  std::string codecName;
};

struct VisioAudioProperties {
  uint32_t samplingRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t bitRateKbps = 0;
  std::string codecName;
};
