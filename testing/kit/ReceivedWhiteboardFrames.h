#pragma once

#include "ProgressListener.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace testing_support {

// Counts the whiteboard frames a client has received and dispatched.
class ReceivedWhiteboardFrames : public whiteboard::ProgressListener {
 public:
  void onProgress(int32_t, int32_t, int32_t) override {}
  void onBegin(int32_t, int32_t) override {}
  void onEnd(int32_t, int32_t direction) override {
    if (direction == 1) ++count;
  }
  std::atomic<size_t> count{0};
};

}  // namespace testing_support
