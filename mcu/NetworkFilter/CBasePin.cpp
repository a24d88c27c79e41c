/*
 * Keeps the given pointers without owning them; activation changes no state.
 */
#include "CBasePin.h"

CBasePin::CBasePin(const char* /*name*/, CBaseFilter* filter, std::mutex* filterLock)
    : m_filterLock(filterLock), m_filter(filter) {}

ResultCode CBasePin::Activate() { return S_OK; }

ResultCode CBasePin::Deactivate() { return S_FALSE; }
