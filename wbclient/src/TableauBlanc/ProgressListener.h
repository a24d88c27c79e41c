#pragma once

#include <cstdint>

namespace whiteboard {

// Transfer progress of whole frames on every connection. Direction 0 is sending, 1 receiving.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;

  // After each written piece, and at each readiness event while a frame arrives.
  virtual void onProgress(int32_t done, int32_t total, int32_t direction) = 0;
  // A frame starts to be written, or its length has been read.
  virtual void onBegin(int32_t total, int32_t direction) = 0;
  // A frame was written or decoded; a total of -1 means the write failed.
  virtual void onEnd(int32_t total, int32_t direction) = 0;
};

}  // namespace whiteboard
