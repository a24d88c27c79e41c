/*
 * Declares the pen layer shared by lines, pen drawings and filled objects; the protected
 * constructor takes the class name of the derived object.
 */
#pragma once

#include "CObjetBase.h"

// A stroked object: it carries a pen.
class CObjetTrait : public CObjetBase {
 public:
  static constexpr int32_t kType = 111;

  CObjetTrait();
  ~CObjetTrait() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  const WbPen& getPen() const;
  void setPen(const WbPen& pen);

 protected:
  explicit CObjetTrait(const char* className);

 private:
  WbPen m_pen;
};
