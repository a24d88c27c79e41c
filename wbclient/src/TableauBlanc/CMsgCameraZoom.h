#pragma once

#include "CParticipantMessage.h"

// Zooms the camera: one signed byte. It changes nothing on the session: the participant listener of the conference
// client acts on it.
class CMsgCameraZoom : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 160;

  CMsgCameraZoom();
  explicit CMsgCameraZoom(int8_t zoom);
  ~CMsgCameraZoom() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;

  int8_t getZoom() const;

 private:
  int8_t m_zoom = 0;
};
