#pragma once

#include "CParticipantMessage.h"

// Switches cameras. It changes nothing on the session: the participant listener of the conference client acts on it.
class CMsgCameraSwitch : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 163;

  CMsgCameraSwitch();
  ~CMsgCameraSwitch() override;

  uint32_t getId() const override;
};
