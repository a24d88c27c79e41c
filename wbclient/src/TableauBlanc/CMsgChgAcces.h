#pragma once

#include "CMsgObjet.h"

// Sets the access value of one drawing object.
class CMsgChgAcces : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 131;

  CMsgChgAcces();
  CMsgChgAcces(uint32_t senderId, uint64_t objectId, int32_t access);
  ~CMsgChgAcces() override;

  void serialize(Serializer& serializer) override;
  void deserialize(Serializer& serializer) override;
  uint32_t getId() const override;
  // Whatever the value.
  int apply(CWhiteBoardDoc& document) override;

  int32_t getAccess() const;

 private:
  int32_t m_access = 0;
};
