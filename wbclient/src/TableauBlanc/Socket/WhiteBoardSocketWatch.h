#pragma once

#include "ZenSocketListener.h"

#include <cstdint>
#include <memory>

namespace whiteboard {

// What the socket event manager calls for a connection held by shared pointers. The event manager may still make
// a call it has begun after another thread removed the listener and dropped the connection; the watch outlives
// such a call (the whiteboard manager keeps it until its reading thread has ended) and reaches the connection only
// while some shared pointer still holds it.
class WhiteBoardSocketWatch final : public ZenSocketListener {
 public:
  // Takes the target's socket and event mask as they are now.
  explicit WhiteBoardSocketWatch(const std::shared_ptr<ZenSocketListener>& target);

  void OnSocketEvent(uint64_t events) override;
  ZenSocketBase* getSocket() override;

 private:
  const std::weak_ptr<ZenSocketListener> m_target;
  ZenSocketBase* const m_socket;
};

}  // namespace whiteboard
