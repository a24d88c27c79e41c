#pragma once

#include "ZenException.h"

#include <cstdint>

// A session-server call that failed: the reply's status, or ZENREPLY_BADRESULT when no fitting reply came.
// The message reads "ZenCall Error: <code> (<name>: <text>)".
class QZCallException : public ZenException {
 public:
  explicit QZCallException(int32_t code);
  ~QZCallException() override;

  int32_t getCode() const { return code; }

 private:
  int32_t code;
};
