#pragma once

#include "CBasePin.h"
#include "IMediaSample.h"
#include "ResultCode.h"

// A pin through which a filter takes samples in; the concrete pin decides what a sample does.
class CBaseInputPin : public CBasePin {
 public:
  using CBasePin::CBasePin;

  virtual ResultCode Receive(IMediaSample* sample) = 0;
  virtual bool isConnected() { return true; }
  virtual ResultCode NotifyBegin() = 0;
  virtual ResultCode NotifyEnd() = 0;
};
