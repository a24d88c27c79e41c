#pragma once

#include "TestPki.h"

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace testing_support {

// A TLS server on 127.0.0.1 (ephemeral port) that stands for a whiteboard host: it accepts any number of
// connections, records the frames each one sends (a u32 little-endian length, its four bytes included, then the
// rest), writes scripted bytes in chosen pieces, answers frames at once, sends a frame over and over, and can stop
// reading or hang up. Each connection runs on a thread of its own, which alone touches its TLS session; a client
// that goes while it is written to gives a failed write, never SIGPIPE.
//
// A client's handshake is bounded by its time-out, and on a loaded machine a new thread may take longer than that to
// begin: the peer is ready once its accepting thread runs and a few connection threads wait, begun, for what it
// accepts (each taken is replaced at once), so that no handshake waits for a thread to begin.
class TlsFramePeer {
 public:
  using Bytes = std::vector<uint8_t>;
  // The bytes to write at once for a frame received; none for no answer.
  using Responder = std::function<Bytes(const Bytes& frame)>;

  explicit TlsFramePeer(const TestCredential& serverCredential);
  ~TlsFramePeer();
  TlsFramePeer(const TlsFramePeer&) = delete;
  TlsFramePeer& operator=(const TlsFramePeer&) = delete;

  uint16_t port() const { return listeningPort; }
  size_t connectionCount();
  // The whole frames received so far on the connection, in order.
  std::vector<Bytes> frames(size_t connection);
  // Writes the bytes in pieces of the given sizes (the rest in one), each piece a TLS record of its own; returns
  // once all are written.
  void write(size_t connection, const Bytes& bytes, std::vector<size_t> pieces = {});
  // Set before the client connects: every connection hands each whole frame it receives to the responder and
  // writes its answer before it reads on.
  void answerWith(Responder responder);
  // Writes the frame over and over, from now until the client goes or the peer is destroyed; returns at once.
  void keepSending(size_t connection, const Bytes& frame);
  // From now on the connection's bytes stay unread, so the sender's writes block once the buffers fill.
  void stopReading(size_t connection);
  // Closes the connection (TCP close without TLS close notification).
  void hangUp(size_t connection);

 private:
  struct Connection;

  // Connection threads begun ahead of the connections they take.
  static constexpr size_t kWaitingThreads = 4;

  void acceptLoop();
  void startConnectionThread();
  // Takes the next accepted connection, once there is one, runs its handshake and serves it.
  void takeConnection();
  void serve(Connection& connection);
  Connection& connectionAt(size_t index);

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context;
  int listeningDescriptor = -1;
  uint16_t listeningPort = 0;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable changed;  // a connection was accepted, a thread began to wait, or the peer stops
  Responder responder;
  std::vector<std::unique_ptr<Connection>> connections;
  std::deque<int> accepted;   // descriptors no connection thread has taken yet
  std::set<int> handshaking;  // descriptors of the connections whose handshake is under way
  size_t waitingThreads = 0;
  bool accepting = false;
  std::vector<std::thread> threads;  // the connection threads; used by the accepting thread only
  std::thread acceptThread;
};

}  // namespace testing_support
