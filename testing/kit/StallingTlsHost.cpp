#include "StallingTlsHost.h"

#include <stdexcept>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// A handshake record header announcing 64 bytes, then the first 6 of them.
constexpr uint8_t kCutHandshakeRecord[] = {0x16, 0x03, 0x03, 0x00, 0x40, 0x02, 0x00, 0x00, 0x3c, 0x03, 0x03};

bool waitReadable(int descriptor, int milliseconds) {
  pollfd wait{descriptor, POLLIN, 0};
  return ::poll(&wait, 1, milliseconds) > 0;
}

}  // namespace

StallingTlsHost::StallingTlsHost(Stall stall) : stall(stall) {
  listeningDescriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listeningDescriptor < 0 || ::bind(listeningDescriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listeningDescriptor, 16) != 0 ||
      ::getsockname(listeningDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listeningDescriptor >= 0) ::close(listeningDescriptor);
    throw std::runtime_error("stalling host: no loopback listener");
  }
  listeningPort = ntohs(address.sin_port);
  acceptThread = std::thread([this] { acceptLoop(); });
}

StallingTlsHost::~StallingTlsHost() {
  stopping = true;
  acceptThread.join();
  ::close(listeningDescriptor);
}

void StallingTlsHost::acceptLoop() {
  std::vector<int> awaitingHello;
  while (!stopping) {
    if (waitReadable(listeningDescriptor, 5)) {
      const int descriptor = ::accept(listeningDescriptor, nullptr, nullptr);
      if (descriptor >= 0) {
        accepted.push_back(descriptor);
        awaitingHello.push_back(descriptor);
      }
    }
    for (auto waiting = awaitingHello.begin(); waiting != awaitingHello.end();) {
      if (!waitReadable(*waiting, 0)) {
        ++waiting;
        continue;
      }
      uint8_t hello[4096];
      if (::recv(*waiting, hello, sizeof(hello), 0) > 0) {
        ++hellos;
        if (stall == Stall::kMidHandshake)
          ::send(*waiting, kCutHandshakeRecord, sizeof(kCutHandshakeRecord), MSG_NOSIGNAL);
      }
      waiting = awaitingHello.erase(waiting);
    }
  }
  for (int descriptor : accepted) ::close(descriptor);
}

}  // namespace testing_support
