#pragma once

#include "ZenDropCounter.h"
#include "ZenTimerListener.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZenSocket;

namespace whiteboard {

class WhiteBoardManager;

// The TLS handshakes of the peers a hosting manager accepted, each bounded as a whole from its acceptance. The
// accepted sockets do not block: a handshake takes a step on the socket event manager's thread whenever its peer's
// bytes come, and the manager's timer, a tick a second, ends every handshake past its deadline. So a peer that stays
// silent or trickles its bytes holds no thread, no lock and no other peer. A handshake that completes in time makes a
// blocking WhiteBoardSocketPear, which the manager owns from then on; one that fails or runs out is logged and closed.
//
// The handshakes under way are capped, so that peers opening connections faster than their handshakes run out cannot
// take every descriptor of the process: beyond the cap the manager closes a new connection at once. Those refusals,
// the accepts that fail and the handshakes that run out are what a remote sender can repeat at will, so they are
// logged under the flood rule; the timer's tick also lets the manager accept again after an accept failed.
//
// One lock guards the handshakes under way; a step, an admission and an end all run under it, so that none completes
// once the handshakes are dropped. It is taken without the manager lock and held while the admitted peer is added to
// the manager (its owner and watch locks, then the socket event manager's).
class WhiteBoardPeerHandshakes final : public ZenTimerListener {
 public:
  using Clock = std::chrono::steady_clock;

  // Far above the joins a hosted whiteboard meets at once, and far below the smallest usual descriptor limit.
  static constexpr size_t kDefaultLimit = 64;

  WhiteBoardPeerHandshakes(WhiteBoardManager& manager, std::chrono::milliseconds bound, size_t limit);

  // Whether another handshake may begin: fewer than the cap are under way.
  bool hasRoom();
  // Counts a connection from the peer (its address as text) closed at once, the handshakes being at their cap.
  void countRefusal(const std::string& peer);
  // Logs an accept that failed, with the exception's text.
  void noteAcceptFailure(const char* error);

  // Takes over a socket that was just accepted, its handshake begun: watches it until the handshake ends, unless
  // it has ended already.
  void add(std::unique_ptr<ZenSocket> socket);
  // Closes every handshake under way; none becomes a peer once it returns.
  void dropAll();
  // Ends the handshakes past their deadline, then lets the manager accept again; always true: the timer stays armed.
  bool onTimer() override;

 private:
  class Handshake;

  // One step of the handshake, on the reading thread: admits the peer once it is done, drops it when it failed or
  // its deadline has passed, else waits for the peer's next bytes.
  void step(Handshake& handshake);
  // Stops watching the handshake's socket, closes it unless taken, and forgets the handshake; the caller holds the
  // lock.
  void endLocked(const std::shared_ptr<Handshake>& handshake);
  // Makes a blocking peer of the manager of a socket whose handshake is done; the caller holds the lock.
  void admitLocked(std::unique_ptr<ZenSocket> socket);

  WhiteBoardManager& m_manager;
  const std::chrono::milliseconds m_bound;
  const size_t m_limit;
  std::mutex m_lock;
  std::vector<std::shared_ptr<Handshake>> m_handshakes;
  // The refusals, the failed accepts and the handshakes run out.
  ZenDropCounter m_floods{"connection"};
};

}  // namespace whiteboard
