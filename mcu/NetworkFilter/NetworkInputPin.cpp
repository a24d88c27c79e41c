#include "NetworkInputPin.h"

ResultCode NetworkInputPin::Receive(IMediaSample* /*sample*/) { return S_FALSE; }

// No output pin exists yet to tell.
ResultCode NetworkInputPin::NotifyBegin() { return S_OK; }

ResultCode NetworkInputPin::NotifyEnd() { return S_OK; }
