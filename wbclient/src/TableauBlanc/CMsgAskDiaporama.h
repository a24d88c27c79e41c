#pragma once

#include "CMsgObjet.h"

// Asks for a slide show; nothing in it changes.
class CMsgAskDiaporama : public CMsgObjet {
 public:
  static constexpr uint32_t kId = 145;

  CMsgAskDiaporama();
  CMsgAskDiaporama(uint32_t senderId, uint64_t objectId);
  ~CMsgAskDiaporama() override;

  uint32_t getId() const override;
  // Told only when the object is a slide show.
  int apply(CWhiteBoardDoc& document) override;
};
