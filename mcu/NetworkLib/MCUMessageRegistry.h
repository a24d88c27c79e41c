#pragma once

#include "MCUMsg.h"
#include "Serializer.h"

#include <memory>

// Reads one control message: its u32 type id (little-endian), then, when the id is registered in the registry
// that the serializer selects (its isBuffered answer: 0 for control datagrams), a new message of that class
// reads its own body. An unknown id leaves message empty after consuming the id. A failure of the body's read
// propagates and leaves message empty: no half-read message escapes.
Serializer& readMessage(Serializer& serializer, std::shared_ptr<MCUMsg>& message);

// Constructs one of each control message class, so that every class, and with it its registration, is part of the
// program. Every program that calls readMessage links them all, whether or not it calls this.
void linkAllMCUMessages();
