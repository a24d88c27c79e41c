/*
 * Neutral defaults for output pins: each delivery step succeeds without acting. getDeliveryBuffer
 * allocates nothing and only checks that the caller already holds a sample.
 */
#include "CBaseOutputPin.h"

ResultCode CBaseOutputPin::DeliverBegin() { return S_OK; }

ResultCode CBaseOutputPin::DeliverEnd() { return S_OK; }

ResultCode CBaseOutputPin::getDeliveryBuffer(IMediaSample** sample, int64_t* /*start*/, int64_t* /*end*/,
                                             uint32_t /*flags*/) {
  return sample == nullptr || *sample == nullptr ? E_FAIL : S_OK;
}

ResultCode CBaseOutputPin::deliverEndOfStream() { return S_OK; }

ResultCode CBaseOutputPin::Deliver(IMediaSample* /*sample*/) { return S_OK; }
