#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace testing_support {

// The socket address of a port of 127.0.0.1.
inline sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace testing_support
