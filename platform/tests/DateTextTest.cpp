/*
 * Formats one fixed instant under two time zones, each put in force through the process-wide TZ
 * variable and restored when its scope ends.
 */
#include "DateText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Puts a time zone in force while it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* current = std::getenv("TZ")) previous = current;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous) {
      setenv("TZ", previous->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous;
};

TEST(DateText, LongLocalDateAndTime) {
  const auto time = std::chrono::system_clock::from_time_t(1563454477);
  {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(platform::longDateTimeText(time), "July 18, 2019 at 12:54:37 UTC");
  }
  {
    // In this rule July falls in summer time, two hours ahead of UTC, so 12:54 becomes 14:54.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(platform::longDateTimeText(time), "July 18, 2019 at 14:54:37 CEST");
  }
}

}  // namespace
