#pragma once

#include "ZenMsgType.h"

#include <cstdint>
#include <string>

// A 32-bit number (tag 1 on the wire); it prints as unsigned, so -1 prints 4294967295.
class ZenInt4 : public ZenMsgType {
 public:
  explicit ZenInt4(int32_t value) : ZenMsgType(ZEN_TYPE_INT4), value(value) {}
  ~ZenInt4() override = default;

  int32_t getValue() const { return value; }
  std::string toString() const override;

 private:
  int32_t value;
};
