#pragma once

#include <chrono>
#include <string>

namespace platform {

// The time as a long local date and time, such as "July 18, 2019 at 12:54:37 CEST".
std::string longDateTimeText(std::chrono::system_clock::time_point time);

}  // namespace platform
