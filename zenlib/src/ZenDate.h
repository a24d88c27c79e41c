#pragma once

#include "ZenMsgType.h"

#include <cstdint>
#include <string>

// A calendar date as given: nothing checks the fields, so day 0 or month 13 travel unchanged.
class ZenDate : public ZenMsgType {
 public:
  ZenDate(uint8_t day, uint8_t month, uint16_t year) : ZenDate(ZEN_TYPE_DATE, day, month, year) {}
  ~ZenDate() override = default;

  uint8_t getDay() const { return day; }
  uint8_t getMonth() const { return month; }
  uint16_t getYear() const { return year; }
  // "25/12/2019"
  std::string toString() const override;

 protected:
  ZenDate(uint8_t typeCode, uint8_t day, uint8_t month, uint16_t year)
      : ZenMsgType(typeCode), day(day), month(month), year(year) {}

  uint8_t day;
  uint8_t month;
  uint16_t year;
};
