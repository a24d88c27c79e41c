#pragma once

#include "CMsgMultiObjet.h"

// Deletes several drawing objects of a document.
class CMsgMultiDelete : public CMsgMultiObjet {
 public:
  static constexpr uint32_t kId = 136;

  CMsgMultiDelete();
  CMsgMultiDelete(uint32_t senderId, std::set<uint64_t> objectIds);
  ~CMsgMultiDelete() override;

  uint32_t getId() const override;
  // Ids without an object are skipped; the listener is told once, whatever was found.
  int apply(CWhiteBoardDoc& document) override;
};
