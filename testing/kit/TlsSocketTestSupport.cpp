/*
 * Both helpers loop over the socket's streams until the full count has passed, because one call
 * may move less than it was asked to.
 */
#include "TlsSocketTestSupport.h"

#include <algorithm>

namespace testing_support {

void writeAll(ZenSocket& socket, const char* data, size_t size) {
  ZenOutputStream* output = socket.getOutputStream();
  while (size > 0) {
    // The cap of 1 MiB keeps the size within an int.
    const int written = output->write(data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    data += written;
    size -= static_cast<size_t>(written);
  }
}

void writeAll(ZenSocket& socket, const std::string& data) { writeAll(socket, data.data(), data.size()); }

std::string readExactly(ZenSocket& socket, size_t count) {
  std::string received;
  char buffer[16384];
  while (received.size() < count) {
    // Never asks for more than is missing, so bytes after count stay for the next read.
    const size_t wanted = std::min(sizeof(buffer), count - received.size());
    const int got = socket.getInputStream()->read(buffer, static_cast<int>(wanted));
    received.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

}  // namespace testing_support
