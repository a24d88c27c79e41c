#pragma once

#include "CMsgObjet.h"
#include "WhiteBoardRecords.h"

// Gives a stroked object a new pen.
class CMsgPen : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 127;

  CMsgPen();
  ~CMsgPen() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Any stroked object, filled and text ones included.
  int apply(CWhiteBoardDoc& document) override;

  const WbPen& getPen() const;

 private:
  WbPen m_pen;
};
