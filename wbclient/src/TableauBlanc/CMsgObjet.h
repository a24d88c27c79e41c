#pragma once

#include "CWhiteBoardMessage.h"

// A message about one drawing object of a document, named by the object's id.
class CMsgObjet : public CWhiteBoardMessage {
 public:
  static constexpr uint32_t kId = 121;

  CMsgObjet();
  CMsgObjet(uint32_t senderId, uint64_t objectId);
  ~CMsgObjet() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;

  uint64_t getObjectId() const;
  void setObjectId(uint64_t objectId);

 private:
  uint64_t m_objectId = 0;
};
