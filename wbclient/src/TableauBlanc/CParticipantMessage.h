#pragma once

#include "CMessage.h"

namespace whiteboard {
class WhiteBoardSession;
}

// A message about a participant, its documents or its device; it names no whiteboard.
class CParticipantMessage : public CMessage {
 public:
  static constexpr uint32_t kId = 153;

  CParticipantMessage();
  explicit CParticipantMessage(uint32_t senderId);
  ~CParticipantMessage() override;

  uint32_t getId() const override;

  // Acts on the session of the connection it arrived on; 1 when it took effect, 0 when not.
  virtual int apply(whiteboard::WhiteBoardSession& session);
};
