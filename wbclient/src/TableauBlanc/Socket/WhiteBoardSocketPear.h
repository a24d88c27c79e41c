#pragma once

#include "WhiteBoardPeerFrameReader.h"
#include "WhiteBoardSender.h"
#include "ZenSocketListener.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CMessage;
class ZenSocket;

namespace whiteboard {

class WhiteBoardManager;
class WhiteBoardSocketPearOwner;

// One peer accepted by a hosting manager. Its frames are read on the socket event manager's thread and handed to
// its owner: a host message to be acted on, any other message's frame to be relayed to the other peers, then the
// message itself. A read takes what whole TLS records hold and never waits for the rest of one, so that a peer that
// trickles a record holds neither that thread nor the other peers. Writes come from the manager's thread and, for
// relays, from the reading thread; each frame goes out whole under the send lock, and a peer whose write fails or
// stalls past the socket's time-out is reported gone, as a partial frame would garble its stream. Held by shared
// pointers.
class WhiteBoardSocketPear : public ZenSocketListener,
                             public WhiteBoardSender,
                             public std::enable_shared_from_this<WhiteBoardSocketPear> {
 public:
  static constexpr int kBufferSize = 65536;
  static constexpr int kTimeoutMs = 2000;

  // Takes over the accepted socket, whose buffers and time-out it sets, and whose reads, on a TLS socket, it keeps
  // from waiting.
  WhiteBoardSocketPear(WhiteBoardManager& manager, std::unique_ptr<ZenSocket> socket);
  ~WhiteBoardSocketPear() override;

  // Called through the manager's watch, which holds the peer through the call.
  void OnSocketEvent(uint64_t events) override;
  ZenSocketBase* getSocket() override;
  // Writes the message's frame and releases the message; -1 when the peer is not connected or the frame did not
  // go out whole (the peer is then reported gone).
  int32_t send(CMessage* message) override;
  // -1 when the frame did not go out whole; the caller reports the peer gone.
  int32_t writeFrame(const uint8_t* data, uint32_t length);

  void setOwner(WhiteBoardSocketPearOwner* owner);
  // Clears the owner when it is the one given, once no call of this peer into it is under way.
  void clearOwner(const WhiteBoardSocketPearOwner* owner);
  bool hasOwner() const;
  bool isOwnedBy(const WhiteBoardSocketPearOwner* owner) const;

 private:
  class ProgressSink;

  // Reads until a frame is complete or the stream has nothing more; false when the peer must be dropped.
  bool readFrame(std::vector<uint8_t>& frame);
  // Decodes the frame and hands it, then the message, to the owner.
  void deliver(std::vector<uint8_t>& frame);
  bool isConnected() const;
  // Tells the owner, if any, that this peer is gone.
  void reportGone();

  WhiteBoardManager& m_manager;
  std::recursive_mutex m_sendLock;
  std::recursive_mutex m_receiveLock;
  // Held around each single call into the TLS session, which reads and writes from two threads may not share.
  mutable std::mutex m_tlsLock;
  // Held while the owner is read, changed or called, so that an owner never goes while a call into it runs.
  mutable std::recursive_mutex m_ownerLock;
  WhiteBoardSocketPearOwner* m_owner = nullptr;
  WhiteBoardPeerFrameReader m_reader;
  std::unique_ptr<ZenSocket> m_socket;
};

}  // namespace whiteboard
