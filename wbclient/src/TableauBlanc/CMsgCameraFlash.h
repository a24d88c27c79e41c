#pragma once

#include "CParticipantMessage.h"

// Toggles the flash. It changes nothing on the session: the participant listener of the conference client acts on it.
class CMsgCameraFlash : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 162;

  CMsgCameraFlash();
  ~CMsgCameraFlash() override;

  uint32_t getId() const override;
};
