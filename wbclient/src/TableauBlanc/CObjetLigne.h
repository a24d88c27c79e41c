#pragma once

#include "CObjetTrait.h"

// A line between two end points, which follow the line when it moves or is resized.
class CObjetLigne : public CObjetTrait {
 public:
  static constexpr int32_t kType = 1113;

  CObjetLigne();
  ~CObjetLigne() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  int32_t getType() const override;
  // Moves both ends by the distance the position moves.
  void setPosition(const WbPoint& position) override;
  // Ends right of or below the position move with the new width or height; the others stay.
  void setSize(const WbSize& size) override;

  const WbPoint& getEnd(int index) const;
  void setEnds(const WbPoint& first, const WbPoint& second);

 private:
  WbPoint m_ends[2];
};
