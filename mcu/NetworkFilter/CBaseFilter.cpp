/*
 * Default answers of a filter that exposes no pins.
 */
#include "CBaseFilter.h"

CBasePin* CBaseFilter::GetPin(int32_t /*index*/) { return nullptr; }

int32_t CBaseFilter::GetPinCount() { return 0; }
