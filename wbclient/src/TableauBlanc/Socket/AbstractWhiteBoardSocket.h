#pragma once

#include "CWhiteBoardDispatcher.h"
#include "WhiteBoardSender.h"

namespace whiteboard {

// A whiteboard connection: it dispatches what it receives and writes what it is given.
class AbstractWhiteBoardSocket : public CWhiteBoardDispatcher, public WhiteBoardSender {};

}  // namespace whiteboard
