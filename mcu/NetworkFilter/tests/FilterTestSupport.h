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

// Runs the call on another thread, giving the requests' time up on the fake clock until it returns.
inline ResultCode withTimePassing(FakeClock& clock, const std::function<ResultCode()>& call) {
  std::future<ResultCode> result = std::async(std::launch::async, call);
  EXPECT_TRUE(waitUntil(
      [&] {
        if (result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
        clock.advance(std::chrono::seconds(1));
        return false;
      },
      std::chrono::seconds(60)));
  return result.get();
}

}  // namespace testing_support
