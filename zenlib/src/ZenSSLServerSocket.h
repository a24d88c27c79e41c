#pragma once

#include "ZenSSLContext.h"
#include "ZenServerSocket.h"
#include "ZenSocket.h"

#include <cstdint>
#include <memory>

// A listening TCP socket whose accepted connections run the server side of the TLS handshake with its
// context and come out as ZenSSLSockets.
class ZenSSLServerSocket : public ZenServerSocket {
 public:
  // Listens on the wildcard address and the port (0: one the system chooses); retains the context, which
  // must not be null.
  ZenSSLServerSocket(uint16_t port, ZenSSLContext* context);
  // Releases the context, then closes the listening socket as ZenServerSocket does.
  ~ZenSSLServerSocket() override;

  // The next client as a ZenSSLSocket, owned by the caller. On a blocking listening socket the handshake is
  // done (or the failure thrown); on a non-blocking one the socket may come back with its handshake
  // pending, which its next handshake() or stream request carries on. Throws ZenSocketException "SSL error
  // : context not initialised" for a context without protocol and ZenSSLSocketException when the handshake
  // fails; the connection is closed then.
  std::unique_ptr<ZenSocket> accept() override;

 protected:
  ZenSSLContext* context;
};
