#pragma once

#include "CMsgObjet.h"

// Deletes one drawing object of a document.
class CMsgDelete : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 124;

  CMsgDelete();
  CMsgDelete(uint32_t senderId, uint64_t objectId);
  ~CMsgDelete() override;

  uint32_t getId() const override;
  // Removes the object from both lists and drops the list's reference.
  int apply(CWhiteBoardDoc& document) override;
};
