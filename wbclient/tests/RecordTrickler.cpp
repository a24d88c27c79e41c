/*
 * Seals a whole TLS record during construction, then feeds its bytes to the descriptor from a
 * worker thread. The worker and its callers share one mutex, one condition variable and a few
 * flags. The destructor sets its flag and joins; sendRest sets another and waits until the worker
 * reports its end.
 */
#include "RecordTrickler.h"

#include <openssl/bio.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace wb_test {

namespace {

// What the session writes for the data, caught in memory instead of the descriptor: a record it counts as sent.
RecordTrickler::Bytes seal(SSL* session, const RecordTrickler::Bytes& data) {
  BIO* wire = SSL_get_wbio(session);
  // The swap below drops the session's reference to its write BIO; this extra one keeps it alive
  // until it is put back.
  BIO_up_ref(wire);
  SSL_set0_wbio(session, BIO_new(BIO_s_mem()));
  const int written = SSL_write(session, data.data(), static_cast<int>(data.size()));
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(SSL_get_wbio(session), &bytes);
  // Copied before the swap back, which frees the memory BIO that owns these bytes.
  RecordTrickler::Bytes record(bytes, bytes + size);
  SSL_set0_wbio(session, wire);
  if (written != static_cast<int>(data.size())) throw std::runtime_error("record trickler: the session sealed nothing");
  return record;
}

}  // namespace

RecordTrickler::RecordTrickler(SSL* session, int descriptor, const Bytes& data, std::chrono::milliseconds interval)
    : descriptor(descriptor), interval(interval), record(seal(session, data)), thread([this] { trickle(); }) {}

RecordTrickler::~RecordTrickler() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

size_t RecordTrickler::sentCount() {
  std::lock_guard guard(lock);
  return sent;
}

void RecordTrickler::sendRest() {
  std::unique_lock guard(lock);
  rushing = true;
  changed.notify_all();
  changed.wait(guard, [this] { return ended; });
}

void RecordTrickler::trickle() {
  std::unique_lock guard(lock);
  while (!stopping && sent < record.size()) {
    const size_t count = rushing ? record.size() - sent : 1;
    const size_t from = sent;
    // Sending and polling run unlocked, so sentCount and the flags need not wait for them.
    guard.unlock();
    const ssize_t written = ::send(descriptor, record.data() + from, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int failure = written < 0 ? errno : 0;
    const bool full = failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR;
    if (full) {
      pollfd writable{descriptor, POLLOUT, 0};
      ::poll(&writable, 1, 5);
    }
    guard.lock();
    // A lasting error must still reach ended below, or sendRest would wait for ever.
    if (written < 0 && !full) break;
    if (written > 0) sent += static_cast<size_t>(written);
    if (!rushing) changed.wait_for(guard, interval, [this] { return stopping || rushing; });
  }
  ended = true;
  changed.notify_all();
}

}  // namespace wb_test
