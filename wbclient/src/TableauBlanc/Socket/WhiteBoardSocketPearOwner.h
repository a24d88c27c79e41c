#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CParticipantMessage;
class CServeurMessage;
class CWhiteBoardMessage;

namespace whiteboard {

class WhiteBoardManager;
class WhiteBoardSocketPear;

// The owner of hosted peers: the manager until a peer enters a session, then that session's hosted connection.
// A peer hands its owner what it receives and reports itself gone to it.
class WhiteBoardSocketPearOwner {
 public:
  explicit WhiteBoardSocketPearOwner(WhiteBoardManager& manager);
  virtual ~WhiteBoardSocketPearOwner();

  WhiteBoardSocketPearOwner(const WhiteBoardSocketPearOwner&) = delete;
  WhiteBoardSocketPearOwner& operator=(const WhiteBoardSocketPearOwner&) = delete;

  // A frame one peer sent, as it came, for the others.
  virtual void relay(const uint8_t* frame, uint32_t length, const std::shared_ptr<WhiteBoardSocketPear>& from) = 0;
  virtual void onWhiteBoardMessage(CWhiteBoardMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) = 0;
  virtual void onServeurMessage(CServeurMessage& message, const std::shared_ptr<WhiteBoardSocketPear>& from) = 0;
  virtual void onParticipantMessage(CParticipantMessage& message,
                                    const std::shared_ptr<WhiteBoardSocketPear>& from) = 0;
  // The peer's stream failed or cannot be followed.
  virtual void removePear(const std::shared_ptr<WhiteBoardSocketPear>& peer) = 0;

  // Becomes the peer's owner, keeps it and watches its socket.
  void addPear(const std::shared_ptr<WhiteBoardSocketPear>& peer);
  // The peer has no owner and is no longer watched nor kept; waits for a call the peer is making into this owner.
  void detachPear(const std::shared_ptr<WhiteBoardSocketPear>& peer);
  std::vector<std::shared_ptr<WhiteBoardSocketPear>> getPears() const;

 protected:
  // Detaches every peer.
  void detachAll();

  WhiteBoardManager& m_manager;

 private:
  mutable std::mutex m_pearsLock;
  std::vector<std::shared_ptr<WhiteBoardSocketPear>> m_pears;
};

}  // namespace whiteboard
