#pragma once

#include "CParticipantMessage.h"

// The state of the other party's camera, one signed byte. It changes nothing on the session: the participant listener
// of the conference client acts on it.
class CMsgCameraReady : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 158;

  CMsgCameraReady();
  explicit CMsgCameraReady(int8_t state);
  ~CMsgCameraReady() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;

  int8_t getState() const;

 private:
  int8_t m_state = 0;
};
