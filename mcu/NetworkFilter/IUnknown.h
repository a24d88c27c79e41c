#pragma once

#include "Guid.h"
#include "ResultCode.h"

#include <cstdint>

// The reference-counted interface every object of the media-filter framework offers.
class IUnknown {
 public:
  virtual ~IUnknown() = default;

  virtual ResultCode QueryInterface(const Guid& interfaceId, void** object) = 0;
  // Each answers the reference count after the change.
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
};
