#include "StallingTlsHost.h"

#include "TestSupport.h"

#include <stdexcept>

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
  listeningDescriptor = listenOnLoopback(16, listeningPort);
  if (listeningDescriptor < 0) throw std::runtime_error("stalling host: no loopback listener");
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
