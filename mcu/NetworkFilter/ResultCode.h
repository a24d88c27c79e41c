#pragma once

#include <cstdint>

// The answer of every operation of the media-filter framework; callers compare it with these exact values.
using ResultCode = uint32_t;

// Success; a sample flag that is set.
inline constexpr ResultCode S_OK = 0;
// A negative answer; a sample flag that is not set; a packet to skip.
inline constexpr ResultCode S_FALSE = 1;
inline constexpr ResultCode E_FAIL = 0x80004005;
// An output pin's thread failed to start.
inline constexpr ResultCode E_UNEXPECTED = 0x8000FFFF;
inline constexpr ResultCode VFW_E_NOT_CONNECTED = 0x80040209;
// A pin was asked for a media type beyond its first.
inline constexpr ResultCode VFW_S_NO_MORE_ITEMS = 0x00040103;
