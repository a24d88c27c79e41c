#pragma once

#include "IUnknown.h"
#include "ResultCode.h"

// The settings pages an object can show; the system shows none.
class ISpecifyPropertyPages : public IUnknown {
 public:
  virtual ResultCode GetPropertyPages(void* pages) = 0;
};
