#pragma once

#include "CParticipantMessage.h"

// The keep-alive: the sender id alone.
class CMsgPing : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 5;

  CMsgPing();
  ~CMsgPing() override;

  uint32_t getId() const override;
  // Changes nothing.
  int apply(whiteboard::WhiteBoardSession& session) override;
};
