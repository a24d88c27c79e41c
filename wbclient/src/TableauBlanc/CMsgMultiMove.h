#pragma once

#include "CMsgMultiObjet.h"
#include "WhiteBoardRecords.h"

// Moves several drawing objects of a document by one offset.
class CMsgMultiMove : public CMsgMultiObjet {
 public:
  static constexpr uint32_t kId = 134;

  CMsgMultiMove();
  CMsgMultiMove(uint32_t senderId, std::set<uint64_t> objectIds, const WbPoint& offset);
  ~CMsgMultiMove() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Each object found moves from where it is, wrapping around at 32 bits; ids without an object are skipped and
  // the listener is told once.
  int apply(CWhiteBoardDoc& document) override;

  const WbPoint& getOffset() const;

 private:
  WbPoint m_offset;
};
