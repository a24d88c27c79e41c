#include "WhiteBoardSocketWatch.h"

namespace whiteboard {

WhiteBoardSocketWatch::WhiteBoardSocketWatch(const std::shared_ptr<ZenSocketListener>& target)
    : m_target(target), m_socket(target->getSocket()) {
  eventMask = target->eventMask.load();
}

void WhiteBoardSocketWatch::OnSocketEvent(uint64_t events) {
  // Held through the call: what the target is told may drop the last other reference.
  if (const std::shared_ptr<ZenSocketListener> target = m_target.lock()) target->OnSocketEvent(events);
}

ZenSocketBase* WhiteBoardSocketWatch::getSocket() { return m_socket; }

}  // namespace whiteboard
