#pragma once

#include "CBasePin.h"
#include "IMediaSample.h"
#include "ResultCode.h"

#include <cstdint>

// A pin through which a filter hands samples out; the base delivers nothing.
class CBaseOutputPin : public CBasePin {
 public:
  using CBasePin::CBasePin;

  virtual ResultCode DeliverBegin();
  virtual ResultCode DeliverEnd();
  // E_FAIL when there is no sample to give: the out pointer is null or holds null. The other arguments are
  // always null and 0.
  virtual ResultCode getDeliveryBuffer(IMediaSample** sample, int64_t* start, int64_t* end, uint32_t flags);
  virtual ResultCode deliverEndOfStream();
  virtual ResultCode Deliver(IMediaSample* sample);
  virtual bool isConnected() { return true; }
};
