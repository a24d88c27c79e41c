#pragma once

#include "CObjetCouleur.h"

// A rectangle, with a flag this side only stores and forwards.
class CObjetRectangle : public CObjetCouleur {
 public:
  static constexpr int32_t kType = 1111;

  CObjetRectangle();
  ~CObjetRectangle() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  uint8_t getFlag() const;

 private:
  uint8_t m_flag = 0;
};
