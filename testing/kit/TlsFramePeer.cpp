/*
 * An accepting thread queues new descriptors, and connection threads begun in advance take them,
 * run the TLS handshake and loop in serve, which runs queued commands and cuts what it reads into
 * length-prefixed frames. The test's calls never touch a TLS session themselves: they queue a
 * command for the connection's thread, and write and hangUp wait until it has run. The peer's lock
 * guards the lists of descriptors and connections, while each Connection has its own lock for its
 * commands, flags and frames. Destruction sets stopping, which the loops check between short
 * waits, and joins the threads.
 */
#include "TlsFramePeer.h"

#include "TestSupport.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <stdexcept>

namespace testing_support {

struct TlsFramePeer::Connection {
  ~Connection() {
    // SSL_set_fd leaves the descriptor with its caller, so freeing the session does not close it.
    if (ssl) SSL_free(ssl);
    if (descriptor >= 0) ::close(descriptor);
  }

  int descriptor = -1;
  SSL* ssl = nullptr;
  std::mutex lock;
  std::condition_variable done;
  std::condition_variable wake;                // a command was queued
  std::deque<std::function<void()>> commands;  // run on the connection's thread
  // The two counters work as tickets: a caller raises commandsQueued, keeps the result as its
  // number and waits until commandsRun reaches it. Commands run in queue order, so a count is
  // enough.
  uint64_t commandsRun = 0;
  uint64_t commandsQueued = 0;
  // Either flag ends the reading, but serve goes on running commands, so a test can still write
  // after stopReading.
  bool reading = true;
  bool closed = false;
  Bytes received;
  std::vector<Bytes> frames;
};

TlsFramePeer::TlsFramePeer(const TestCredential& serverCredential)
    : context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free) {
  if (!context || SSL_CTX_use_certificate(context.get(), serverCredential.certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), serverCredential.key()) != 1)
    throw std::runtime_error("TLS frame peer: no server context");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);

  listeningDescriptor = listenOnLoopback(8, listeningPort);
  if (listeningDescriptor < 0) throw std::runtime_error("TLS frame peer: cannot listen");
  acceptThread = std::thread([this] { acceptLoop(); });
  std::unique_lock guard(lock);
  changed.wait(guard, [this] { return accepting; });
}

// The accepting thread is joined first because it alone adds to threads; after that the list can
// be walked without the lock.
TlsFramePeer::~TlsFramePeer() {
  {
    // Set under the lock, so that a thread between its check of stopping and its sleep on changed
    // cannot miss the notification.
    std::lock_guard guard(lock);
    stopping = true;
  }
  changed.notify_all();
  acceptThread.join();
  {
    // A handshake may wait on its client as long as the tests' patience: one whose client never speaks is cut off.
    std::lock_guard guard(lock);
    for (int descriptor : handshaking) ::shutdown(descriptor, SHUT_RDWR);
  }
  ::close(listeningDescriptor);
  for (std::thread& thread : threads) thread.join();
  for (int descriptor : accepted) ::close(descriptor);
}

void TlsFramePeer::acceptLoop() {
  for (size_t thread = 0; thread < kWaitingThreads; ++thread) startConnectionThread();
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [this] { return waitingThreads == kWaitingThreads; });
    accepting = true;
  }
  changed.notify_all();
  while (!stopping) {
    pollfd waiting{listeningDescriptor, POLLIN, 0};
    if (::poll(&waiting, 1, 10) <= 0) continue;
    const int descriptor = ::accept(listeningDescriptor, nullptr, nullptr);
    if (descriptor < 0) continue;
    // A client that connects and never speaks (a reachability probe) holds up only its own thread, which gives up
    // after the time-out; a client slowed by a loaded machine gets as long as any wait of the tests.
    const auto patience = std::chrono::duration_cast<std::chrono::microseconds>(testing_support::patience());
    // A timeval takes whole seconds and the rest in microseconds: 2500 ms become 2 and 500000. The
    // option outlasts the handshake, so it bounds the reads in serve too.
    const timeval timeout{static_cast<time_t>(patience.count() / 1000000),
                          static_cast<suseconds_t>(patience.count() % 1000000)};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    {
      std::lock_guard guard(lock);
      accepted.push_back(descriptor);
    }
    changed.notify_all();
    startConnectionThread();
  }
}

void TlsFramePeer::startConnectionThread() {
  threads.emplace_back([this] { takeConnection(); });
}

void TlsFramePeer::takeConnection() {
  // A write to a client that went fails instead of raising the signal, which stays pending on this thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  auto connection = std::make_unique<Connection>();
  {
    std::unique_lock guard(lock);
    ++waitingThreads;
    changed.notify_all();
    changed.wait(guard, [this] { return stopping || !accepted.empty(); });
    --waitingThreads;
    if (accepted.empty()) return;
    connection->descriptor = accepted.front();
    accepted.pop_front();
    // Moved from one list to the other within one hold of the lock, so the descriptor is never
    // absent from both.
    handshaking.insert(connection->descriptor);
  }
  connection->ssl = SSL_new(context.get());
  SSL_set_fd(connection->ssl, connection->descriptor);
  const bool handshakeDone = SSL_accept(connection->ssl) == 1;
  Connection& taken = *connection;
  {
    std::lock_guard guard(lock);
    // Erased before the Connection can close the descriptor, so the destructor never shuts down a
    // number the system has since given to something else.
    handshaking.erase(taken.descriptor);
    if (!handshakeDone) return;  // refused, silent or cut off: nothing to record
    // A connection's index follows the order in which handshakes finish, which may differ from the
    // order of accepting.
    connections.push_back(std::move(connection));
  }
  serve(taken);
}

void TlsFramePeer::serve(Connection& connection) {
  Responder answer;
  {
    // Copied once per connection: a responder set later does not reach a connection already being
    // served.
    std::lock_guard guard(lock);
    answer = responder;
  }
  uint8_t buffer[16384];
  while (!stopping) {
    std::function<void()> command;
    bool reading;
    {
      std::lock_guard guard(connection.lock);
      if (!connection.commands.empty()) {
        command = std::move(connection.commands.front());
        connection.commands.pop_front();
      }
      reading = connection.reading && !connection.closed;
    }
    if (command) {
      // Run without the lock, which hangUp's command takes itself and which frames needs while a
      // long command runs.
      command();
      std::lock_guard guard(connection.lock);
      ++connection.commandsRun;
      connection.done.notify_all();
      continue;
    }
    if (!reading) {
      std::unique_lock guard(connection.lock);
      // The destructor does not notify wake, so the wait is kept short for stopping to be seen.
      connection.wake.wait_for(guard, std::chrono::milliseconds(5), [&] { return !connection.commands.empty(); });
      continue;
    }
    pollfd waiting{connection.descriptor, POLLIN, 0};
    // Bytes the session has already decrypted no longer show on the socket, so SSL_pending is
    // asked before the poll, which could otherwise wait beside readable data.
    if (SSL_pending(connection.ssl) == 0 && ::poll(&waiting, 1, 5) <= 0) continue;
    const int count = SSL_read(connection.ssl, buffer, sizeof buffer);
    std::vector<Bytes> answers;
    {
      std::lock_guard guard(connection.lock);
      if (count <= 0) {
        const int error = SSL_get_error(connection.ssl, count);
        // With a blocking socket this error means that the receive time-out passed inside a
        // record; the connection stays open and is read again.
        if (error != SSL_ERROR_WANT_READ) connection.closed = true;
        continue;
      }
      connection.received.insert(connection.received.end(), buffer, buffer + count);
      // One read may bring part of a frame or several. With 06 00 00 00 AA BB 05 00 00 00
      // received, the first six bytes become a frame and the last four wait for a fifth. A length
      // of 0 would erase nothing and loop for ever, hence the lower bound of 4.
      while (connection.received.size() >= 4) {
        uint32_t length;
        std::memcpy(&length, connection.received.data(), 4);
        if (length < 4 || connection.received.size() < length) break;
        connection.frames.emplace_back(connection.received.begin(), connection.received.begin() + length);
        connection.received.erase(connection.received.begin(), connection.received.begin() + length);
        // The responder runs with the connection's lock held, so it must not call the peer's
        // methods for this same connection.
        if (answer) answers.push_back(answer(connection.frames.back()));
      }
    }
    // Written after the lock is released, since a write may block on a client that does not read.
    for (const Bytes& bytes : answers)
      if (!bytes.empty()) SSL_write(connection.ssl, bytes.data(), static_cast<int>(bytes.size()));
  }
}

void TlsFramePeer::answerWith(Responder answer) {
  std::lock_guard guard(lock);
  responder = std::move(answer);
}

void TlsFramePeer::keepSending(size_t index, const Bytes& frame) {
  Connection& connection = connectionAt(index);
  std::lock_guard guard(connection.lock);
  // This command holds the connection's thread until a write fails or the peer stops. Meanwhile
  // nothing is read and no later command runs, so a write or hangUp on the same connection waits
  // behind it.
  connection.commands.push_back([this, &connection, frame] {
    // A client that stops reading without going fails the write in time.
    const timeval timeout{2, 0};
    ::setsockopt(connection.descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    while (!stopping) {
      // Writable or failed within a poll's wait, so that the peer's destruction is never held up.
      pollfd writable{connection.descriptor, POLLOUT, 0};
      if (::poll(&writable, 1, 5) <= 0) continue;
      if (SSL_write(connection.ssl, frame.data(), static_cast<int>(frame.size())) <= 0) return;
    }
  });
  ++connection.commandsQueued;
  connection.wake.notify_all();
}

TlsFramePeer::Connection& TlsFramePeer::connectionAt(size_t index) {
  std::lock_guard guard(lock);
  // The reference outlives the lock: connections are not removed before the peer's destruction,
  // and a growing vector moves only the pointers.
  return *connections.at(index);
}

size_t TlsFramePeer::connectionCount() {
  std::lock_guard guard(lock);
  return connections.size();
}

std::vector<TlsFramePeer::Bytes> TlsFramePeer::frames(size_t index) {
  Connection& connection = connectionAt(index);
  std::lock_guard guard(connection.lock);
  return connection.frames;
}

void TlsFramePeer::write(size_t index, const Bytes& bytes, std::vector<size_t> pieces) {
  Connection& connection = connectionAt(index);
  std::unique_lock guard(connection.lock);
  connection.commands.push_back([&connection, bytes, pieces] {
    size_t offset = 0;
    for (size_t piece : pieces) {
      // Pieces are cut to what is left: 10 bytes with pieces 3 and 20 go out as 3 and 7, and with
      // the single piece 4 as 4 and 6.
      piece = std::min(piece, bytes.size() - offset);
      if (piece > 0) SSL_write(connection.ssl, bytes.data() + offset, static_cast<int>(piece));
      offset += piece;
    }
    if (offset < bytes.size())
      SSL_write(connection.ssl, bytes.data() + offset, static_cast<int>(bytes.size() - offset));
  });
  const uint64_t ticket = ++connection.commandsQueued;
  connection.wake.notify_all();
  // The wait releases the lock, which serve needs to take the command and to count it.
  connection.done.wait(guard, [&] { return connection.commandsRun >= ticket; });
}

void TlsFramePeer::stopReading(size_t index) {
  Connection& connection = connectionAt(index);
  std::lock_guard guard(connection.lock);
  connection.reading = false;
}

void TlsFramePeer::hangUp(size_t index) {
  Connection& connection = connectionAt(index);
  std::unique_lock guard(connection.lock);
  // Only shut down here; the descriptor stays open until the Connection is destroyed, so its
  // number cannot be reused while the thread still holds it.
  connection.commands.push_back([&connection] {
    ::shutdown(connection.descriptor, SHUT_RDWR);
    std::lock_guard inner(connection.lock);
    connection.closed = true;
  });
  const uint64_t ticket = ++connection.commandsQueued;
  connection.wake.notify_all();
  connection.done.wait(guard, [&] { return connection.commandsRun >= ticket; });
}

}  // namespace testing_support
