/*
 * Formats a time in the process's local time zone, giving an empty string when the conversion to
 * local time fails.
 */
#include "DateText.h"

#include <ctime>

namespace platform {

std::string longDateTimeText(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  char text[128];
  size_t length = std::strftime(text, sizeof text, "%B %d, %Y at %H:%M:%S %Z", &local);
  return std::string(text, length);
}

}  // namespace platform
