/*
 * Forwards what arrives at the filter's input pins: samples go to the send method of their medium,
 * begin and end notices to the output pins.
 */
#include "NetworkInputPin.h"

#include "NetworkFilter.h"

NetworkInputPin::NetworkInputPin(const char* name, NetworkFilter* filter, std::mutex* filterLock)
    : CBaseInputPin(name, filter, filterLock), m_networkFilter(filter) {}

ResultCode NetworkInputPin::NotifyBegin() {
  // Held during the whole delivery; the mutex is not recursive, so nothing called from here may
  // lock it again.
  std::lock_guard lock(*getFilterLock());
  if (!isConnected()) return VFW_E_NOT_CONNECTED;
  return m_networkFilter->deliverBeginToOutputPins();
}

ResultCode NetworkInputPin::NotifyEnd() {
  std::lock_guard lock(*getFilterLock());
  if (!isConnected()) return VFW_E_NOT_CONNECTED;
  return m_networkFilter->deliverEndToOutputPins();
}

ResultCode AudioInputPin::Receive(IMediaSample* sample) {
  // The send consumes this reference, leaving the caller's own intact.
  sample->AddRef();
  return networkFilter()->ReceiveAudio(sample);
}

ResultCode VideoInputPin::Receive(IMediaSample* sample) {
  sample->AddRef();
  return networkFilter()->ReceiveVideo(sample);
}
