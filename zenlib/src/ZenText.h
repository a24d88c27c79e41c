#pragma once

#include "ZenMsgType.h"

#include <string>
#include <string_view>

// A byte string that goes on the wire with a 16-bit length; the frame readers make it from the bytes before
// the first zero byte of a received text.
class ZenText : public ZenMsgType {
 public:
  explicit ZenText(std::string_view bytes) : ZenMsgType(ZEN_TYPE_TEXT), text(bytes) {}
  ~ZenText() override;

  const std::string& getText() const { return text; }
  std::string toString() const override { return text; }

 private:
  std::string text;
};
