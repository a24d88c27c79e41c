#pragma once

#include "CParticipantMessage.h"

// Rotates the camera picture: two signed bytes. It changes nothing on the session: the participant listener of the
// conference client acts on it.
class CMsgCameraRotate : public CParticipantMessage {
 public:
  static constexpr uint32_t kId = 159;

  CMsgCameraRotate();
  CMsgCameraRotate(int8_t firstValue, int8_t secondValue);
  ~CMsgCameraRotate() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;

  int8_t getFirstValue() const;
  int8_t getSecondValue() const;

 private:
  int8_t m_firstValue = 0;
  int8_t m_secondValue = 0;
};
