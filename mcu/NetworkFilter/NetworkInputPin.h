#pragma once

#include "CBaseInputPin.h"

class NetworkFilter;

// A pin through which the conference client hands the network filter one medium's compressed frames; its media
// type is the one the filter declares to the other side. The beginning and the end of a delivery are passed on to
// the filter's output pins.
class NetworkInputPin : public CBaseInputPin {
 public:
  NetworkInputPin(const char* name, NetworkFilter* filter, std::mutex* filterLock);

  ResultCode NotifyBegin() override;
  ResultCode NotifyEnd() override;

 protected:
  NetworkFilter* networkFilter() const { return m_networkFilter; }

 private:
  NetworkFilter* m_networkFilter;
};

// Takes over one reference of each sample it hands to the filter's audio send.
class AudioInputPin : public NetworkInputPin {
 public:
  using NetworkInputPin::NetworkInputPin;
  ResultCode Receive(IMediaSample* sample) override;
};

class VideoInputPin : public NetworkInputPin {
 public:
  using NetworkInputPin::NetworkInputPin;
  ResultCode Receive(IMediaSample* sample) override;
};
