#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class IVisioClient;

// A captured frame's planes as the camera gives them: bi-planar 4:2:0, a luma plane and a plane of interleaved
// Cb, Cr pairs at half the width and height, each plane's rows its own bytes-per-row apart (padding after the
// pixels).
struct Nv12Planes {
  const uint8_t* luma = nullptr;
  size_t lumaBytesPerRow = 0;
  const uint8_t* chroma = nullptr;
  size_t chromaBytesPerRow = 0;
  int width = 0;
  int height = 0;
};

// Paces captured frames to the session's rate and hands them to the conference client's video input as planar
// YV12 (luma, then Cr, then Cb) of the session's size. Used by one thread at a time: the capture queue.
class FrameHandOver {
 public:
  // Whether a frame arriving at this time (microseconds, monotonic) may go on at the session's frame rate: not
  // before 1000 / rate whole milliseconds after the last one that went on. Remembers the time when it may.
  bool pace(int64_t nowMicros, uint8_t framesPerSecond);

  // Converts the frame into the frame buffer and hands it over. A frame of a size that cannot be converted to
  // the session's size sends nothing.
  void handOver(IVisioClient& client, const Nv12Planes& frame);

  // Writes width x height x 3 / 2 bytes of YV12 of the session's size into out: a copy when the frame has that
  // size, a 2:1 decimation when it has twice that size. Only 640 x 480 and 320 x 240 frames are converted;
  // false, with nothing written, for any other frame, session size, or an output too small.
  static bool convert(const Nv12Planes& frame, int sessionWidth, int sessionHeight, uint8_t* out, size_t outSize);

  // The 2:1 decimation of convert, for any size: reads a frame of twice width x height (or more) and writes YV12
  // into out: width x height of luma, then (width / 2) x (height / 2) of Cr and as much of Cb (width x height x 3 / 2
  // bytes in all for even sizes). Runs AVX2 code where the processor has it, else portable code.
  static void halve(const Nv12Planes& frame, int width, int height, uint8_t* out);
  // Makes halve run the portable code on any processor (true), or lets it choose again (false), so that both can
  // be checked on one machine.
  static void forcePortableHalving(bool forced);

  const std::vector<uint8_t>& frameBuffer() const { return buffer; }

 private:
  // Grows only, zeroed when new, so that no stale or uninitialised byte can be sent.
  std::vector<uint8_t> buffer;
  std::optional<int64_t> lastFrameMicros;
};
