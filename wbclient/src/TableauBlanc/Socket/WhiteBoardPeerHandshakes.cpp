#include "WhiteBoardPeerHandshakes.h"

#include "WhiteBoardSocketPear.h"
#include "WhiteboardManager.h"
#include "ZenException.h"
#include "ZenLog.h"
#include "ZenSocket.h"
#include "ZenSocketListener.h"

#include <algorithm>
#include <string>

namespace whiteboard {

namespace {

// A ZenTimerListener's period, in seconds.
constexpr uint64_t kTickSeconds = 1;

constexpr const char* kAtTheCap = "handshakes under way at their cap";
constexpr const char* kAcceptFailed = "accept failed";
constexpr const char* kTimedOut = "handshake timed out";

}  // namespace

// What the socket event manager watches for one handshake; its socket is touched only under the handshakes' lock.
class WhiteBoardPeerHandshakes::Handshake final : public ZenSocketListener {
 public:
  Handshake(WhiteBoardPeerHandshakes& handshakes, std::unique_ptr<ZenSocket> accepted, Clock::time_point deadline)
      : handshakes(handshakes), socket(std::move(accepted)), deadline(deadline) {
    eventMask = EventRead | EventClose;
  }

  void OnSocketEvent(uint64_t) override { handshakes.step(*this); }
  ZenSocketBase* getSocket() override { return socket.get(); }

  WhiteBoardPeerHandshakes& handshakes;
  std::unique_ptr<ZenSocket> socket;
  const Clock::time_point deadline;
};

WhiteBoardPeerHandshakes::WhiteBoardPeerHandshakes(WhiteBoardManager& manager, std::chrono::milliseconds bound,
                                                   size_t limit)
    : ZenTimerListener(kTickSeconds), m_manager(manager), m_bound(bound), m_limit(limit) {}

bool WhiteBoardPeerHandshakes::hasRoom() {
  std::lock_guard lock(m_lock);
  return m_handshakes.size() < m_limit;
}

void WhiteBoardPeerHandshakes::countRefusal(const std::string& peer) {
  std::lock_guard lock(m_lock);
  m_floods.count(kAtTheCap, peer);
}

void WhiteBoardPeerHandshakes::noteAcceptFailure(const char* error) {
  std::lock_guard lock(m_lock);
  m_floods.note(kAcceptFailed, ZEN_LOG_ERROR, error);
}

void WhiteBoardPeerHandshakes::add(std::unique_ptr<ZenSocket> socket) {
  std::lock_guard lock(m_lock);
  // A quick client can answer the host's flight while the accept's step still reads.
  if (socket->isConnected()) {
    admitLocked(std::move(socket));
    return;
  }
  auto handshake = std::make_shared<Handshake>(*this, std::move(socket), Clock::now() + m_bound);
  try {
    m_manager.watch(handshake);
  } catch (const ZenException& exception) {
    ZENLOG(ZEN_LOG_ERROR, "%s", exception.what());
    return;
  }
  m_handshakes.push_back(std::move(handshake));
}

void WhiteBoardPeerHandshakes::step(Handshake& handshake) {
  std::lock_guard lock(m_lock);
  const auto found = std::find_if(m_handshakes.begin(), m_handshakes.end(),
                                  [&](const std::shared_ptr<Handshake>& listed) { return listed.get() == &handshake; });
  // Ended meanwhile: the reading thread had begun this call.
  if (found == m_handshakes.end()) return;
  const std::shared_ptr<Handshake> current = *found;
  // A peer that trickles is cut at its first bytes past the deadline; a silent one at the timer's next tick.
  if (Clock::now() >= current->deadline) {
    m_floods.note(kTimedOut, ZEN_LOG_ERROR, "TLS handshake timed out");
    endLocked(current);
    return;
  }
  try {
    // Never waits. A step that must write waits, as one that must read, for the peer's next bytes or the deadline:
    // a handshake's flight fits the socket's buffer.
    current->socket->handshake();
  } catch (const ZenException& exception) {
    ZENLOG(ZEN_LOG_ERROR, "%s", exception.what());
    endLocked(current);
    return;
  }
  if (!current->socket->isConnected()) return;
  std::unique_ptr<ZenSocket> established = std::move(current->socket);
  endLocked(current);
  admitLocked(std::move(established));
}

bool WhiteBoardPeerHandshakes::onTimer() {
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(m_lock);
    std::vector<std::shared_ptr<Handshake>> expired;
    std::copy_if(m_handshakes.begin(), m_handshakes.end(), std::back_inserter(expired),
                 [&](const std::shared_ptr<Handshake>& handshake) { return now >= handshake->deadline; });
    for (const std::shared_ptr<Handshake>& handshake : expired) {
      m_floods.note(kTimedOut, ZEN_LOG_ERROR, "TLS handshake timed out");
      endLocked(handshake);
    }
    m_floods.reportDue();
  }
  // Outside the lock: the manager takes its own.
  m_manager.resumeAccepting();
  return true;
}

void WhiteBoardPeerHandshakes::dropAll() {
  std::lock_guard lock(m_lock);
  while (!m_handshakes.empty()) endLocked(m_handshakes.back());
}

void WhiteBoardPeerHandshakes::endLocked(const std::shared_ptr<Handshake>& handshake) {
  // Kept alive through the removal: the caller's pointer may be the list's own entry.
  const std::shared_ptr<Handshake> ending = handshake;
  m_manager.unwatch(ending.get());
  std::erase(m_handshakes, ending);
  ending->socket.reset();
}

void WhiteBoardPeerHandshakes::admitLocked(std::unique_ptr<ZenSocket> socket) {
  try {
    socket->setBlocking(true);
    m_manager.addPear(std::make_shared<WhiteBoardSocketPear>(m_manager, std::move(socket)));
  } catch (const ZenException& exception) {
    ZENLOG(ZEN_LOG_ERROR, "%s", exception.what());
  }
}

}  // namespace whiteboard
