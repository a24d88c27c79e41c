#pragma once

#include <cstdint>

namespace whiteboard {

// One step of a frame's transfer, as the progress listeners hear of it.
struct ProgressEvent {
  static constexpr int32_t kSending = 0;
  static constexpr int32_t kReceiving = 1;
  static constexpr int32_t kBegin = 0;
  static constexpr int32_t kProgress = 1;
  static constexpr int32_t kEnd = 2;
  // The total of an end event whose write failed.
  static constexpr int32_t kFailed = -1;

  int32_t direction;
  int32_t kind;
  int32_t done;
  int32_t total;

  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

}  // namespace whiteboard
