#pragma once

#include "FakeClock.h"
#include "ResultCode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <vector>

namespace testing_support {

// Rings large enough for what any test sends or receives.
constexpr size_t kRingSize = 1 << 20;

// Media bytes that differ from one position to the next and from one seed to another.
inline std::vector<uint8_t> payloadBytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t index = 0; index < size; ++index) bytes[index] = static_cast<uint8_t>(seed + index * 7);
  return bytes;
}

// Runs the call on another thread and, once the request that goes unanswered was sent, gives the requests' time up
// on the fake clock until the call returns. Not before: the requests sent before it are answered in real time, and
// an advance could give one of them up before its answer comes.
inline ResultCode withTimePassing(FakeClock& clock, const std::function<ResultCode()>& call,
                                  const std::function<bool()>& unansweredRequestSent = [] { return true; }) {
  std::future<ResultCode> result = std::async(std::launch::async, call);
  EXPECT_TRUE(waitUntil([&] {
    if (result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
    if (unansweredRequestSent()) clock.advance(std::chrono::seconds(1));
    return false;
  }));
  return result.get();
}

}  // namespace testing_support
