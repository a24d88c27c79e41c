#pragma once

#include "CObjetBase.h"

// The hand object: the fields common to all objects only.
class CObjetMain : public CObjetBase {
 public:
  static constexpr int32_t kType = 12;

  CObjetMain();
  ~CObjetMain() override;

  int32_t getType() const override;
};
