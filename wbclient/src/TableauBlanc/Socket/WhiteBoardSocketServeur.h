#pragma once

#include "AbstractWhiteBoardSocket.h"
#include "WhiteBoardSocketPearOwner.h"

#include <memory>

namespace whiteboard {

// The connection of a hosted session: its peers are its stream. What the host sends goes to every peer; what one
// peer sends is relayed to the others and then dispatched here, to the documents the host holds and to its
// session. When the last peer is gone the connection reports itself closed, which ends the session. Held by shared
// pointers.
class WhiteBoardSocketServeur : public AbstractWhiteBoardSocket,
                                public WhiteBoardSocketPearOwner,
                                public std::enable_shared_from_this<WhiteBoardSocketServeur> {
 public:
  explicit WhiteBoardSocketServeur(WhiteBoardManager& manager);
  // Reports the close, then drops every peer.
  ~WhiteBoardSocketServeur() override;

  // Frames the message once and writes it to every peer; a peer whose write fails is dropped. Always 0.
  int32_t send(CMessage* message) override;

  void relay(const uint8_t* frame, uint32_t length, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  void onWhiteBoardMessage(CWhiteBoardMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  void onServeurMessage(CServeurMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  void onParticipantMessage(CParticipantMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) override;
  void removePear(const std::shared_ptr<WhiteBoardSocketPear>& peer) override;

 private:
  // Writes the frame to every peer but the one given and drops those whose write failed.
  void writeToPears(const uint8_t* frame, uint32_t length, const WhiteBoardSocketPear* except);
};

}  // namespace whiteboard
