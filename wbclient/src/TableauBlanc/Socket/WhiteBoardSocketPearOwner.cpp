/*
 * Keeps the list of peers an owner holds, and changes a peer's owner pointer, its socket watch and
 * its place in the list together.
 */
#include "WhiteBoardSocketPearOwner.h"

#include "WhiteBoardSocketPear.h"
#include "WhiteboardManager.h"

#include <algorithm>

namespace whiteboard {

WhiteBoardSocketPearOwner::WhiteBoardSocketPearOwner(WhiteBoardManager& manager) : m_manager(manager) {}

WhiteBoardSocketPearOwner::~WhiteBoardSocketPearOwner() = default;

void WhiteBoardSocketPearOwner::addPear(const std::shared_ptr<WhiteBoardSocketPear>& peer) {
  // Set before the watch starts, because a peer ignores events while it has no owner.
  peer->setOwner(this);
  {
    std::lock_guard lock(m_pearsLock);
    m_pears.push_back(peer);
  }
  m_manager.watch(peer);
}

void WhiteBoardSocketPearOwner::detachPear(const std::shared_ptr<WhiteBoardSocketPear>& peer) {
  peer->clearOwner(this);
  m_manager.unwatch(peer.get());
  std::lock_guard lock(m_pearsLock);
  std::erase(m_pears, peer);
}

std::vector<std::shared_ptr<WhiteBoardSocketPear>> WhiteBoardSocketPearOwner::getPears() const {
  std::lock_guard lock(m_pearsLock);
  return m_pears;
}

void WhiteBoardSocketPearOwner::detachAll() {
  // getPears returns a copy, so detachPear can erase from m_pears during the loop.
  for (const std::shared_ptr<WhiteBoardSocketPear>& peer : getPears()) detachPear(peer);
}

}  // namespace whiteboard
