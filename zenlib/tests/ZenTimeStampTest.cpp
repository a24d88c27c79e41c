/*
 * Exercises the date and time stamp types through their text forms, their count of seconds from
 * the start of year 0, and the arithmetic built on that count. Most cases compare with fixed
 * values; the calendar sweep takes its expected dates from std::chrono instead, and the current
 * time is bracketed between two readings of the system clock. The tests share no state, so they
 * can run in any order.
 */
#include "ZenTimeStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>

namespace {

// Days from 1 January of year 0 to 1 January 1970.
constexpr int64_t kEpochDay = 719528;

ZenTimeStamp localStamp(time_t clock) {
  struct tm local {};
  localtime_r(&clock, &local);
  // The C library counts months from 0 and years from 1900, so December 2019 arrives as 11 and 119
  // and is passed on as 12 and 2019.
  return ZenTimeStamp(static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_mon + 1),
                      static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_hour),
                      static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec));
}

}  // namespace

TEST(ZenTimeStamp, TextFormsAndCopies) {
  EXPECT_EQ(ZenDate(5, 3, 2019).toString(), "05/03/2019");
  EXPECT_EQ(ZenDate(5, 3, 2019).getType(), ZEN_TYPE_DATE);
  const ZenTimeStamp stamp(25, 12, 2019, 8, 5, 9);
  EXPECT_EQ(stamp.toString(), "2019-12-25 08:05:09");
  const ZenTimeStamp copy(stamp);
  EXPECT_EQ(copy.toString(), "2019-12-25 08:05:09");
  EXPECT_EQ(copy.getType(), ZEN_TYPE_TIMESTAMP);
  // Fields are printed as given: neither the constructor nor the text form corrects or rejects
  // them.
  EXPECT_EQ(ZenDate(0, 13, 2019).toString(), "00/13/2019");
}

TEST(ZenTimeStamp, CountsSecondsFromYearZero) {
  // 719528 days of 86400 seconds each, the same distance as kEpochDay.
  EXPECT_EQ(ZenTimeStamp(1, 1, 1970, 0, 0, 0).toSeconds(), 62167219200u);
  EXPECT_EQ(ZenTimeStamp(1, 1, 0, 0, 0, 0).toSeconds(), 0u);
  // Out-of-range fields enter the sums; a month outside 1 to 12 counts as the nearest.
  EXPECT_EQ(ZenTimeStamp(1, 1, 2020, 30, 0, 0).toSeconds(), ZenTimeStamp(2, 1, 2020, 6, 0, 0).toSeconds());
  EXPECT_EQ(ZenTimeStamp(1, 13, 2020, 0, 0, 0).toSeconds(), ZenTimeStamp(1, 12, 2020, 0, 0, 0).toSeconds());
  EXPECT_EQ(ZenTimeStamp(1, 0, 2020, 0, 0, 0).toSeconds(), ZenTimeStamp(1, 1, 2020, 0, 0, 0).toSeconds());
}

TEST(ZenTimeStamp, AddsWholeSeconds) {
  struct Case {
    ZenTimeStamp start;
    uint64_t seconds;
    const char* result;
  };
  // The rows cover carries across day and year ends and the century rule: 2000 has a 29 February,
  // 1900 has none. As 2100 has 365 days, 366 days from 31 December 2099 end on 1 January 2101.
  // Adding 0 still normalises the fields, so hour 30 becomes 06:00 on the next day.
  const Case cases[] = {
      {{31, 12, 2019, 23, 0, 0}, 86400, "2020-01-01 23:00:00"},
      {{31, 12, 2036, 0, 0, 0}, 60, "2036-12-31 00:01:00"},
      {{31, 12, 1995, 23, 59, 59}, 1, "1996-01-01 00:00:00"},
      {{28, 2, 2000, 12, 0, 0}, 86400, "2000-02-29 12:00:00"},
      {{28, 2, 1900, 12, 0, 0}, 86400, "1900-03-01 12:00:00"},
      {{1, 1, 2020, 30, 0, 0}, 0, "2020-01-02 06:00:00"},
      {{31, 12, 2099, 0, 0, 0}, 366 * 86400, "2101-01-01 00:00:00"},
      // The years 2097 to 2100 keep their every day.
      {{31, 12, 2096, 12, 0, 0}, 86400, "2097-01-01 12:00:00"},
      {{31, 12, 2100, 12, 0, 0}, 86400, "2101-01-01 12:00:00"},
  };
  for (const Case& c : cases) {
    ZenTimeStamp stamp(c.start);
    EXPECT_EQ(&stamp.addSeconds(c.seconds), &stamp);
    EXPECT_EQ(stamp.toString(), c.result) << c.start.toString();
  }
}

TEST(ZenTimeStamp, SecondsToWrapsWhenTheOtherIsLater) {
  const ZenTimeStamp later(1, 6, 2020, 10, 0, 5);
  const ZenTimeStamp earlier(1, 6, 2020, 10, 0, 0);
  // The result is this stamp minus the argument, so the later stamp must be the receiver to get a
  // small number.
  EXPECT_EQ(later.secondsTo(earlier), 5u);
  EXPECT_EQ(earlier.secondsTo(later), UINT64_MAX - 4);  // 2^64 - 5
}

// Every day of five 400-year cycles against the standard library's calendar, and back.
TEST(ZenTimeStamp, SetFromSecondsMatchesTheGregorianCalendar) {
  using namespace std::chrono;
  ZenTimeStamp stamp(1, 1, 0, 0, 0, 0);
  for (int64_t day = 0; day < 5 * 146097; ++day) {
    // 3723 seconds are 01:02:03, which gives each time field its own value, so swapped fields
    // would show.
    const uint64_t seconds = static_cast<uint64_t>(day) * 86400 + 3723;
    stamp.setFromSeconds(seconds);
    // Days before 1970 come out negative here, which sys_days accepts.
    const year_month_day expected{sys_days{days{day - kEpochDay}}};
    ASSERT_EQ(stamp.getYear(), static_cast<int>(expected.year())) << day;
    ASSERT_EQ(stamp.getMonth(), static_cast<unsigned>(expected.month())) << day;
    ASSERT_EQ(stamp.getDay(), static_cast<unsigned>(expected.day())) << day;
    ASSERT_EQ(stamp.getHour(), 1);
    ASSERT_EQ(stamp.getMinute(), 2);
    ASSERT_EQ(stamp.getSecond(), 3);
    ASSERT_EQ(stamp.toSeconds(), seconds) << day;
  }
}

TEST(ZenTimeStamp, HugeSecondsStayDefined) {
  ZenTimeStamp stamp(1, 6, 2020, 10, 0, 0);
  // The argument is five seconds later, so the amount added is 2^64 - 5. Only the ranges of the
  // month and day are checked, not a particular date.
  stamp.addSeconds(stamp.secondsTo(ZenTimeStamp(1, 6, 2020, 10, 0, 5)));
  EXPECT_LE(stamp.getMonth(), 12);
  EXPECT_GE(stamp.getDay(), 1);
  EXPECT_LE(stamp.getDay(), 31);
}

TEST(ZenTimeStamp, NowIsTheLocalTime) {
  const uint64_t before = localStamp(time(nullptr)).toSeconds();
  const ZenTimeStamp now = ZenTimeStamp::now();
  // Starting from 2000 makes a setNow() without effect fail the comparison with now below.
  ZenTimeStamp set(1, 1, 2000, 0, 0, 0);
  set.setNow();
  const uint64_t after = localStamp(time(nullptr)).toSeconds();
  EXPECT_GE(now.toSeconds(), before);
  EXPECT_LE(now.toSeconds(), set.toSeconds());
  EXPECT_LE(set.toSeconds(), after);
  EXPECT_EQ(now.getType(), ZEN_TYPE_TIMESTAMP);
}
