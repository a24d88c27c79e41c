#pragma once

#include "CMsgObjet.h"
#include "WhiteBoardRecords.h"

// Gives one drawing object a size.
class CMsgRescale : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 128;

  CMsgRescale();
  CMsgRescale(uint32_t senderId, uint64_t objectId, const WbSize& size);
  ~CMsgRescale() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // An absolute size; the object keeps its minimum.
  int apply(CWhiteBoardDoc& document) override;

  const WbSize& getSize() const;

 private:
  WbSize m_size;
};
