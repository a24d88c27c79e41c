/*
 * Declares the layer that shapes with a fill derive from; they pass their own class name down
 * through the protected constructor.
 */
#pragma once

#include "CObjetTrait.h"

// A filled object: a pen and a brush.
class CObjetCouleur : public CObjetTrait {
 public:
  static constexpr int32_t kType = 10;

  CObjetCouleur();
  ~CObjetCouleur() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  const WbBrush& getBrush() const;
  void setBrush(const WbBrush& brush);

 protected:
  explicit CObjetCouleur(const char* className);

 private:
  WbBrush m_brush;
};
