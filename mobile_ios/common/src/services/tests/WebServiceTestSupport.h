#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What the tests of the web-service client share.
namespace testing_support {

// The longest real wait for the network, generous for a loaded machine; passing tests never wait it out.
inline constexpr std::chrono::milliseconds kPatience{60'000};

// The time batches are named by in these tests: 2019-08-05 10:13:20 UTC; a batch of that time and its photo.
inline constexpr std::int64_t kNowMillis = 1565000000000;
inline const std::string kBatch = std::to_string(kNowMillis);
inline const std::string kPhoto = kBatch + ".jpg";

}  // namespace testing_support
