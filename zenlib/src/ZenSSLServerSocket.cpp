#include "ZenSSLServerSocket.h"

#include "ZenSSLSocket.h"

ZenSSLServerSocket::ZenSSLServerSocket(uint16_t port, ZenSSLContext* context)
    : ZenServerSocket(port), context(context) {
  context->retain();
}

ZenSSLServerSocket::~ZenSSLServerSocket() { context->release(); }

std::unique_ptr<ZenSocket> ZenSSLServerSocket::accept() {
  std::unique_ptr<ZenSSLSocket> socket(new ZenSSLSocket(context));
  sockaddr_storage peer{};
  const int accepted = acceptDescriptor(peer);
  // From here the socket owns the descriptor: a failure below closes the connection with the socket.
  attachAccepted(*socket, accepted, peer, StateHandshakePending);
  socket->createSsl(false);
  socket->handshake();
  return socket;
}
