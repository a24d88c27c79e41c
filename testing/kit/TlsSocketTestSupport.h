#pragma once

#include "ZenSSLSocket.h"

#include <cstdint>
#include <string>

namespace testing_support {

// Reads the protected fields of any TLS socket; never made itself.
class SocketFields : public ZenSSLSocket {
 public:
  static SSL* sslOf(const ZenSocket& socket) { return dynamic_cast<const ZenSSLSocket&>(socket).*(&SocketFields::ssl); }
  static ZenSSLContext* contextOf(const ZenSocket& socket) {
    return dynamic_cast<const ZenSSLSocket&>(socket).*(&SocketFields::context);
  }
  static uint32_t stateOf(const ZenSocket& socket) { return socket.*(&SocketFields::state); }
  static void forceState(ZenSocket& socket, uint32_t value) { socket.*(&SocketFields::state) = value; }
  static uint16_t localPortOf(const ZenSocket& socket) { return socket.*(&SocketFields::localPort); }
};

// Writes all the bytes, however the stream splits them.
void writeAll(ZenSocket& socket, const char* data, size_t size);
void writeAll(ZenSocket& socket, const std::string& data);

// Reads until count bytes came; reads that bring no application data are repeated.
std::string readExactly(ZenSocket& socket, size_t count);

}  // namespace testing_support
