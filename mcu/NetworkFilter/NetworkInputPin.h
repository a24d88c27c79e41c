#pragma once

#include "CBaseInputPin.h"

// A pin through which the conference client hands the filter one medium's compressed frames; its media type is
// the one the filter declares to the other side. Frames are not sent yet: Receive answers S_FALSE.
class NetworkInputPin : public CBaseInputPin {
 public:
  using CBaseInputPin::CBaseInputPin;

  ResultCode Receive(IMediaSample* sample) override;
  ResultCode NotifyBegin() override;
  ResultCode NotifyEnd() override;
};
