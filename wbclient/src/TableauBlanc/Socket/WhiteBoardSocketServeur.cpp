/*
 * Makes a group of peers act as one connection. Outgoing and relayed frames share writeToPears,
 * while incoming messages go to the dispatcher or, for host messages, to the manager. removePear
 * takes a lost peer out of the list and its messages out of the send queue, and signals the close
 * when the list is empty. The reaction to that close can release this object, so send, relay and
 * removePear first take a shared pointer to it.
 */
#include "WhiteBoardSocketServeur.h"

#include "CMessage.h"
#include "CParticipantMessage.h"
#include "CWhiteBoardMessage.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardSocketPear.h"
#include "WhiteboardManager.h"
#include "WhiteboardSocketClient.h"

#include <vector>

namespace whiteboard {

WhiteBoardSocketServeur::WhiteBoardSocketServeur(WhiteBoardManager& manager) : WhiteBoardSocketPearOwner(manager) {}

WhiteBoardSocketServeur::~WhiteBoardSocketServeur() {
  dispatch({DispatchKey::kAllWhiteboards, DispatchKey::kSocketClosed}, nullptr);
  // Must happen while this class's overrides still exist: detaching waits for a call a peer may be
  // making into them.
  detachAll();
}

int32_t WhiteBoardSocketServeur::send(CMessage* message) {
  // Held through the call: dropping the last peer ends the session that holds this connection.
  const std::shared_ptr<WhiteBoardSocketServeur> self = weak_from_this().lock();
  const MessageMemoryArchive archive = WhiteBoardSocketClient::buildFrame(*message);
  // The archive already holds the frame, so the message can go before the writes, which may be
  // slow.
  message->release();
  writeToPears(archive.getData(), static_cast<uint32_t>(archive.getSize()), nullptr);
  return 0;
}

void WhiteBoardSocketServeur::relay(const uint8_t* frame, uint32_t length,
                                    const std::shared_ptr<WhiteBoardSocketPear>& from) {
  const std::shared_ptr<WhiteBoardSocketServeur> self = weak_from_this().lock();
  writeToPears(frame, length, from.get());
}

void WhiteBoardSocketServeur::writeToPears(const uint8_t* frame, uint32_t length, const WhiteBoardSocketPear* except) {
  std::vector<std::shared_ptr<WhiteBoardSocketPear>> failed;
  for (const std::shared_ptr<WhiteBoardSocketPear>& peer : getPears()) {
    if (peer.get() != except && peer->writeFrame(frame, length) != 0) failed.push_back(peer);
  }
  // Dropped only after the loop, so that one failure keeps no other peer from its frame: if B
  // fails among A, B and C, C is still written to.
  for (const std::shared_ptr<WhiteBoardSocketPear>& peer : failed) removePear(peer);
}

void WhiteBoardSocketServeur::onWhiteBoardMessage(CWhiteBoardMessage& message,
                                                  const std::shared_ptr<WhiteBoardSocketPear>&) {
  dispatch({static_cast<int32_t>(message.getWhiteboardId()), DispatchKey::kWhiteBoardMessage}, &message);
}

void WhiteBoardSocketServeur::onServeurMessage(CServeurMessage& message,
                                               const std::shared_ptr<WhiteBoardSocketPear>& from) {
  m_manager.onServeurMessage(message, from);
}

void WhiteBoardSocketServeur::onParticipantMessage(CParticipantMessage& message,
                                                   const std::shared_ptr<WhiteBoardSocketPear>&) {
  dispatch({DispatchKey::kAllWhiteboards, DispatchKey::kParticipantMessage}, &message);
}

void WhiteBoardSocketServeur::removePear(const std::shared_ptr<WhiteBoardSocketPear>& peer) {
  // Empty while this connection is being destroyed, which then drops the peers itself.
  const std::shared_ptr<WhiteBoardSocketServeur> self = weak_from_this().lock();
  if (!self) return;
  detachPear(peer);
  // Queued messages hold a shared pointer to the peer, so purging them also lets go of it.
  m_manager.purgeSender(peer.get());
  m_manager.removePear(peer);
  if (getPears().empty()) dispatch({DispatchKey::kAllWhiteboards, DispatchKey::kSocketClosed}, nullptr);
}

}  // namespace whiteboard
