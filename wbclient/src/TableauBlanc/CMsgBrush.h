#pragma once

#include "CMsgObjet.h"
#include "WhiteBoardRecords.h"

// Gives a filled object a new brush.
class CMsgBrush : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 122;

  CMsgBrush();
  ~CMsgBrush() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Any filled object, text ones included; a line or a stroke has no brush.
  int apply(CWhiteBoardDoc& document) override;

  const WbBrush& getBrush() const;

 private:
  WbBrush m_brush;
};
