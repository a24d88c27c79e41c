#pragma once

#include "ZenException.h"

// A session frame that cannot be read (a field past its end, a count its bytes cannot hold, nesting too
// deep, an unknown type code) or a value that cannot be written into one (a text too long for its length
// field, an empty slot).
class ZenFrameException : public ZenException {
 public:
  using ZenException::ZenException;
};
