/*
 * Connects over TLS, then splits the work: callers write while a background thread polls the
 * socket, decrypts and cuts the stream into length-prefixed frames. One mutex guards the SSL
 * object, the frames and the reading and closed flags, because OpenSSL does not let two threads
 * use one connection at once. The thread sees a stop or pause request at its next pass, at most
 * about 5 ms after an idle poll begins.
 */
#include "TlsFrameClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace wb_test {

TlsFrameClient::TlsFrameClient(uint16_t port, const std::filesystem::path& caFile, int receiveBuffer)
    : context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free) {
  if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1)
    throw std::runtime_error("TLS frame client: no context");
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, since TCP agrees on window scaling in its opening exchange; 0 keeps the
  // system's default.
  if (receiveBuffer > 0) ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("TLS frame client: cannot connect");
  ssl = SSL_new(context.get());
  SSL_set_fd(ssl, descriptor);
  if (SSL_connect(ssl) != 1) throw std::runtime_error("TLS frame client: handshake failed");
  // From here reads never wait with the lock held: records without data (session tickets) must not hold up writes.
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
  reader = std::thread([this] { readLoop(); });
}

TlsFrameClient::~TlsFrameClient() {
  stopping = true;
  // Joined before the SSL object and descriptor go, as the loop uses both.
  reader.join();
  SSL_free(ssl);
  ::close(descriptor);
}

void TlsFrameClient::write(const Bytes& bytes) {
  std::lock_guard guard(lock);
  size_t offset = 0;
  while (offset < bytes.size()) {
    // After a want-read or want-write result the offset is unchanged, so the retry passes the same
    // bytes and length, as OpenSSL requires. The lock stays held between attempts, so another
    // write cannot slip in.
    const int count = SSL_write(ssl, bytes.data() + offset, static_cast<int>(bytes.size() - offset));
    if (count > 0) {
      offset += static_cast<size_t>(count);
      continue;
    }
    const int error = SSL_get_error(ssl, count);
    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
      throw std::runtime_error("TLS frame client: write failed");
    pollfd waiting{descriptor, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    ::poll(&waiting, 1, 5);
  }
}

std::unique_ptr<RecordTrickler> TlsFrameClient::trickle(const Bytes& bytes, std::chrono::milliseconds interval) {
  std::lock_guard guard(lock);
  return std::make_unique<RecordTrickler>(ssl, descriptor, bytes, interval);
}

std::vector<TlsFrameClient::Bytes> TlsFrameClient::frames() {
  std::lock_guard guard(lock);
  return gathered;
}

void TlsFrameClient::stopReading() {
  std::lock_guard guard(lock);
  reading = false;
}

bool TlsFrameClient::closed() {
  std::lock_guard guard(lock);
  return hostClosed;
}

void TlsFrameClient::readLoop() {
  uint8_t buffer[16384];
  while (!stopping) {
    pollfd waiting{descriptor, POLLIN, 0};
    {
      // A descriptor of -1 makes poll ignore the entry and just sleep. Bytes OpenSSL has already
      // decrypted no longer make the socket readable, so they skip the poll.
      std::lock_guard guard(lock);
      if (!reading || hostClosed)
        waiting.fd = -1;
      else if (SSL_pending(ssl) > 0)
        waiting.revents = POLLIN;
    }
    if (waiting.revents == 0 && ::poll(&waiting, 1, 5) <= 0) continue;
    std::lock_guard guard(lock);
    const int count = SSL_read(ssl, buffer, sizeof buffer);
    if (count <= 0) {
      const int error = SSL_get_error(ssl, count);
      if (error != SSL_ERROR_WANT_READ) hostClosed = true;
      continue;
    }
    received.insert(received.end(), buffer, buffer + count);
    // The length counts its own 4 bytes: with 10 bytes held and a length of 6, one frame leaves
    // and 4 bytes stay for the next pass. A length under 4 stays at the front and ends the
    // gathering.
    while (received.size() >= 4) {
      uint32_t length;
      std::memcpy(&length, received.data(), 4);
      if (length < 4 || received.size() < length) break;
      gathered.emplace_back(received.begin(), received.begin() + length);
      received.erase(received.begin(), received.begin() + length);
    }
  }
}

}  // namespace wb_test
