/*
 * Declares a message that joins the object id of its base class to a point, set by the constructor
 * or by deserialize and used by apply.
 */
#pragma once

#include "CMsgObjet.h"
#include "WhiteBoardRecords.h"

// Moves one drawing object to a position.
class CMsgMove : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 126;

  CMsgMove();
  CMsgMove(uint32_t senderId, uint64_t objectId, const WbPoint& position);
  ~CMsgMove() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // An absolute position.
  int apply(CWhiteBoardDoc& document) override;

  const WbPoint& getPosition() const;

 private:
  WbPoint m_position;
};
