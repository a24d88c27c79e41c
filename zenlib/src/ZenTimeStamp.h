#pragma once

#include "ZenDate.h"

#include <cstdint>
#include <string>

// A date and time of day, and the system's value type of dates: the current local time and whole-second
// arithmetic. Second 0 is 1 January of year 0 of the proleptic Gregorian calendar. Fields are not checked:
// an hour of 30 or a day of 0 simply enters the sums.
class ZenTimeStamp : public ZenDate {
 public:
  ZenTimeStamp(uint8_t day, uint8_t month, uint16_t year, uint8_t hour, uint8_t minute, uint8_t second)
      : ZenDate(ZEN_TYPE_TIMESTAMP, day, month, year), hour(hour), minute(minute), second(second) {}
  ZenTimeStamp(const ZenTimeStamp&) = default;
  ZenTimeStamp& operator=(const ZenTimeStamp&) = default;
  ~ZenTimeStamp() override = default;

  // The current local date and time.
  static ZenTimeStamp now();
  void setNow();

  // A month outside 1 to 12 counts as the nearest of them.
  uint64_t toSeconds() const;
  // Sets the fields so that toSeconds gives the seconds back (years beyond 65535 wrap).
  void setFromSeconds(uint64_t seconds);
  ZenTimeStamp& addSeconds(uint64_t seconds);
  // This stamp's seconds minus the other's; when the other is later the result wraps to a huge number, which
  // callers testing whether a period has passed take as elapsed.
  uint64_t secondsTo(const ZenTimeStamp& other) const;

  uint8_t getHour() const { return hour; }
  uint8_t getMinute() const { return minute; }
  uint8_t getSecond() const { return second; }
  // "2019-12-25 08:05:09"
  std::string toString() const override;

 private:
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
