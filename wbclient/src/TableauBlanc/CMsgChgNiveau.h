#pragma once

#include "CMsgObjet.h"

// Moves one drawing object to the end (level 1) or the front (level 0) of its document's list.
class CMsgChgNiveau : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 130;

  CMsgChgNiveau();
  CMsgChgNiveau(uint32_t senderId, uint64_t objectId, int32_t level);
  ~CMsgChgNiveau() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Any other level changes nothing and answers 0.
  int apply(CWhiteBoardDoc& document) override;

  int32_t getLevel() const;

 private:
  int32_t m_level = 0;
};
