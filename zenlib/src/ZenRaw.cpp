/*
 * Fills a raw message from the caller's buffer.
 */
#include "ZenRaw.h"

// Null bytes are valid only with size 0.
ZenRaw::ZenRaw(const void* bytes, uint64_t size)
    : ZenMsgType(ZEN_TYPE_RAW), data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size) {}

ZenRaw::~ZenRaw() = default;
