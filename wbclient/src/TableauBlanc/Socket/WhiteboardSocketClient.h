#pragma once

#include "AbstractWhiteBoardSocket.h"
#include "MessageMemoryArchive.h"
#include "WhiteBoardFrameReceiver.h"
#include "ZenCancellation.h"
#include "ZenSocketListener.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ZenInet;
class ZenSSLContext;
class ZenSSLSocket;

namespace whiteboard {

class WhiteBoardManager;

// A client connection to a whiteboard host over TLS. Frames are written on the manager's thread in pieces of at
// most 1464 bytes with a progress event after each; frames are read, reassembled and dispatched on the socket
// event manager's thread. A read takes what whole TLS records hold and never waits for the rest of one, so that a
// host that trickles a record holds neither that thread nor the quit. Held by shared pointers.
class WhiteBoardSocketClient : public AbstractWhiteBoardSocket,
                               public ZenSocketListener,
                               public std::enable_shared_from_this<WhiteBoardSocketClient> {
 public:
  static constexpr int32_t kChunkSize = 1464;
  // The manager's connection time-out unless its settings say otherwise.
  static constexpr int kTimeoutMs = 2000;
  static constexpr uint64_t kWritingCapacity = 65535;
  // Bytes one readiness event takes before it leaves the rest to the next.
  static constexpr uint64_t kReadBudgetPerEvent = 1024 * 1024;

  explicit WhiteBoardSocketClient(WhiteBoardManager& manager);
  ~WhiteBoardSocketClient() override;

  // Connects over IPv4, else over IPv6, runs the handshake and starts watching the socket. The manager's connection
  // time-out bounds each family's whole opening, the TCP connect and the handshake, however the host spaces its
  // bytes; the manager's cut ends it at once. False when the connection
  // already has a socket, none could be opened, or it was cut ("Socket exception: %s" logged for each family tried).
  // Called once, on a connection held by a shared pointer, before it is shared with another thread, under the
  // manager lock.
  bool Open(const ZenInet& address, uint16_t port, ZenSSLContext* context);
  // Writes the message's frame and releases the message: 0 when the whole frame went out. A write that failed
  // or stopped half-way closes the connection, as the stream can no longer be followed.
  int32_t send(CMessage* message) override;
  // Called through the manager's watch, which holds the connection through the call.
  void OnSocketEvent(uint64_t events) override;
  ZenSocketBase* getSocket() override;
  // Stops watching the socket and tells every document, then every participant listener, that it closed.
  virtual void close();

  bool isConnected() const;

  // The message's frame as it goes on the wire: length, id, fields.
  static MessageMemoryArchive buildFrame(CMessage& message);

 private:
  class ReceiveSink;

  // -1 when the frame did not go out whole.
  int32_t writeFrame(const uint8_t* data, uint32_t length);
  // Reads one piece of what the socket has into the receiver, setting more when the input holds more and count to
  // the bytes read; false when the connection failed.
  bool readOnce(bool& more, uint64_t& count);
  // Bytes wait in the socket itself, not only inside TLS.
  bool socketHoldsMore() const;
  void route(CMessage& message);

  WhiteBoardManager& m_manager;
  std::recursive_mutex m_sendLock;
  std::recursive_mutex m_receiveLock;
  // Held around each single call into the TLS session, which reads and writes from two threads may not share.
  mutable std::mutex m_tlsLock;
  WhiteBoardFrameReceiver m_receiver;
  std::unique_ptr<ZenSSLSocket> m_socket;
  bool m_closing = false;
  ZenCancellation m_openingCut;
  // Listeners hear of the close once.
  std::atomic<bool> m_closed{false};
};

}  // namespace whiteboard
