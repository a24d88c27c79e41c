#pragma once

#include "ZenMsgType.h"

#include <cstdint>
#include <string>

// A truth value kept as the byte it was given or read as: any non-zero byte is true, and the byte goes on
// the wire unchanged.
class ZenBool : public ZenMsgType {
 public:
  // Keeps the low byte of the value.
  explicit ZenBool(int value) : ZenMsgType(ZEN_TYPE_BOOL), value(static_cast<uint8_t>(value)) {}
  ~ZenBool() override = default;

  uint8_t getValue() const { return value; }
  bool isTrue() const { return value != 0; }
  std::string toString() const override;

 private:
  uint8_t value;
};
