#pragma once

#include <cstdint>

class CMessage;

namespace whiteboard {

// Writes messages. The sender takes over the message's reference and releases it, sent or not.
class WhiteBoardSender {
 public:
  virtual ~WhiteBoardSender() = default;

  // 0 when the whole frame was written, -1 otherwise.
  virtual int32_t send(CMessage* message) = 0;
};

}  // namespace whiteboard
