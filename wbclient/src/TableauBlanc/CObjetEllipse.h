#pragma once

#include "CObjetCouleur.h"

// An ellipse: the fields of a filled object only.
class CObjetEllipse : public CObjetCouleur {
 public:
  static constexpr int32_t kType = 1112;

  CObjetEllipse();
  ~CObjetEllipse() override;

  int32_t getType() const override;
};
