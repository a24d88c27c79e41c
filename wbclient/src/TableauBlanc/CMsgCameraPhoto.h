#pragma once

#include "CWhiteBoardMessage.h"

// Asks this device to take a photo for the whiteboard of its id.
class CMsgCameraPhoto : public CWhiteBoardMessage {
 public:
  static constexpr uint32_t kId = 161;

  CMsgCameraPhoto();
  ~CMsgCameraPhoto() override;

  uint32_t getId() const override;
  // Tells the document's listener; changes nothing.
  int apply(CWhiteBoardDoc& document) override;
};
