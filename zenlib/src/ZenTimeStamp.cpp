#include "ZenTimeStamp.h"

#include "ZenHelpers.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr uint64_t kSecondsPerDay = 86400;
// Days in the months before each month of a common year.
constexpr uint16_t kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool isLeapYear(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1 January of year 0 to 1 January of the year: the leap years before it are the multiples of 4,
// less those of 100, plus those of 400, from year 0 on. (Counting the centuries as (year + 3) / 100 and
// (year + 3) / 400 would lose a day in the years 97 to 100 of three centuries out of four.)
uint64_t daysBeforeYear(uint64_t year) { return year * 365 + (year + 3) / 4 - (year + 99) / 100 + (year + 399) / 400; }

uint64_t daysInYear(uint64_t year) { return isLeapYear(year) ? 366 : 365; }

// Days in the months before the month (1 to 12) of the year.
uint64_t daysBeforeMonth(unsigned month, uint64_t year) {
  return kDaysBeforeMonth[month - 1] + (month > 2 && isLeapYear(year) ? 1 : 0);
}

}  // namespace

ZenTimeStamp ZenTimeStamp::now() {
  ZenTimeStamp stamp(1, 1, 1970, 0, 0, 0);
  stamp.setNow();
  return stamp;
}

void ZenTimeStamp::setNow() {
  const time_t clock = time(nullptr);
  struct tm local {};
  localtime_r(&clock, &local);
  day = static_cast<uint8_t>(local.tm_mday);
  month = static_cast<uint8_t>(local.tm_mon + 1);
  year = static_cast<uint16_t>(local.tm_year + 1900);
  hour = static_cast<uint8_t>(local.tm_hour);
  minute = static_cast<uint8_t>(local.tm_min);
  second = static_cast<uint8_t>(local.tm_sec);
}

uint64_t ZenTimeStamp::toSeconds() const {
  const unsigned knownMonth = std::clamp<unsigned>(month, 1, 12);
  // Day 0 of year 0 counts one day before second 0 and wraps, like every difference below zero.
  const uint64_t days = daysBeforeYear(year) + daysBeforeMonth(knownMonth, year) + day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

void ZenTimeStamp::setFromSeconds(uint64_t seconds) {
  second = static_cast<uint8_t>(seconds % 60);
  minute = static_cast<uint8_t>(seconds / 60 % 60);
  hour = static_cast<uint8_t>(seconds / 3600 % 24);

  const uint64_t days = seconds / kSecondsPerDay;
  // The estimate is at most one year off either way.
  uint64_t fullYear = days * 400 / 146097;
  if (days < daysBeforeYear(fullYear)) {
    --fullYear;
  } else if (days >= daysBeforeYear(fullYear) + daysInYear(fullYear)) {
    ++fullYear;
  }
  const uint64_t dayOfYear = days - daysBeforeYear(fullYear);  // from 0
  unsigned monthIndex = 1;
  while (monthIndex < 12 && dayOfYear >= daysBeforeMonth(monthIndex + 1, fullYear)) ++monthIndex;

  day = static_cast<uint8_t>(dayOfYear - daysBeforeMonth(monthIndex, fullYear) + 1);
  month = static_cast<uint8_t>(monthIndex);
  year = static_cast<uint16_t>(fullYear);
}

ZenTimeStamp& ZenTimeStamp::addSeconds(uint64_t seconds) {
  setFromSeconds(toSeconds() + seconds);
  return *this;
}

uint64_t ZenTimeStamp::secondsTo(const ZenTimeStamp& other) const { return toSeconds() - other.toSeconds(); }

std::string ZenTimeStamp::toString() const {
  return formatString("%d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}
