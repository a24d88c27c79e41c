#pragma once

#include "CObjetTrait.h"

#include <vector>

// A pen drawing: its points in drawing order, and a further point this side only stores and forwards.
class CObjetStylo : public CObjetTrait {
 public:
  static constexpr int32_t kType = 1110;

  CObjetStylo();
  ~CObjetStylo() override;

  void serialize(Serializer& serializer) override;
  // Appends the points read; their count is checked against the bytes that remain first.
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;

  const std::vector<WbPoint>& getPoints() const;
  void addPoint(const WbPoint& point);

 private:
  std::vector<WbPoint> m_points;
  WbPoint m_furtherPoint;
};
