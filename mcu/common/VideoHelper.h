#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// The process-wide conversions of interleaved-chroma 4:2:0 frames to planar Y V U, at the session's frame size.
// The client core creates it at its construction and deletes it at its destruction.
class VideoHelper {
 public:
  static void createInstance();
  static void destroyInstance();
  // None before createInstance and after destroyInstance.
  static VideoHelper* getInstance();

  void setSize(uint32_t width, uint32_t height);

  // Rewrite a frame of the given length in place: the chroma after the width x height luma bytes becomes the V
  // plane, then the U plane. Nothing moves when the frame has no bytes after the luma.
  void interleavedVUToPlanar(uint8_t* frame, uint64_t length);
  void interleavedUVToPlanar(uint8_t* frame, uint64_t length);

 private:
  // Writes the chroma's bytes at the first parity, then those at the other.
  void splitChroma(uint8_t* frame, uint64_t length, uint64_t firstParity);

  std::mutex m_mutex;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  std::vector<uint8_t> m_scratch;
};
