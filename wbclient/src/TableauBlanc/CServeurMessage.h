#pragma once

#include "CMessage.h"

#include <memory>

namespace whiteboard {
class WhiteBoardManager;
class WhiteBoardSocketPear;
}  // namespace whiteboard

// A message for the manager of the hosting side; a client connection routes none of them.
class CServeurMessage : public CMessage {
 public:
  static constexpr uint32_t kId = 154;

  CServeurMessage();
  explicit CServeurMessage(uint32_t senderId);
  ~CServeurMessage() override;

  uint32_t getId() const override;

  // Acts on the hosting manager for the peer the message came from; 1 when it took effect, 0 when not.
  virtual int apply(whiteboard::WhiteBoardManager& manager,
                    const std::shared_ptr<whiteboard::WhiteBoardSocketPear>& peer);
};
